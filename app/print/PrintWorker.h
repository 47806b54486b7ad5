#pragma once
// The work of one print job, on a thread of its own: the picture laid over
// white, turned into 8-bit RGB or the printer's CMYK, written as a one-page PDF
// into a CUPS temporary file (the spool file), submitted, and the spool file
// removed again on every path.
#include <QObject>
#include <QString>

#include "app/print/PrintInfo.h"
#include "core/image/RunStatus.h"

class PrintWorker : public QObject {
    Q_OBJECT
public:
    // Reads CUPS's text for the calling thread's last failure.
    using ErrorTextFunction = QString (*)();

    // `status` (may be null: nothing cancels) belongs to the requester, who sets it to 1 to stop the job.
    PrintWorker(const PrintInfo& info, Vellora::ThreadedOperationStatus* status);

    // True, after emitting error() with an empty text, when the job was asked to stop.
    bool wasCanceled();

    // Where the job reads CUPS's error text: a stand-in lets a test see a
    // failure that CUPS leaves without a text. Null restores CUPS's own.
    static void setErrorTextFunction(ErrorTextFunction function);

    // The texts a person sees when the job fails (besides those CUPS and the file system give).
    static QString noImageText();
    static QString noMemoryText();
    static QString notAcceptedText();
    // A submission that never reached the printer's queue.
    static QString printSystemUnreachableText(const QString& printerName);
    static QString printerGoneText(const QString& printerName);

public Q_SLOTS:
    // Runs the whole job once: progress 0, 25, 50, 75 and 100, then success();
    // or error() with a text that says why (empty only after a cancel).
    void process();

Q_SIGNALS:
    void progress(int amount);
    void error(const QString& description);
    void success();

private:
    struct Samples;

    // Steps up to the samples of the document; false after error().
    bool prepareSamples(Samples& samples);
    bool convertToPrinterProfile(const Vellora::Image& image, Samples& samples);
    // The spool file written, submitted and removed.
    void printDocument(const Samples& samples);
    // Reports CUPS's failure text, or `fallback` when CUPS gave none (an empty
    // text would read as a cancel).
    void cupsError(const QString& fallback);
    // Why a submission that got no answer from the printer's queue failed, or
    // an empty text when the print system and the printer are both there.
    QString unreachablePrinterText() const;

    PrintInfo m_info;
    Vellora::ThreadedOperationStatus* m_status;
};
