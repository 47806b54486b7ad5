#pragma once
// A progress bar for operations that are often quick: a request to show it
// takes effect only after a short delay, so an operation that ends within the
// delay (show, then hide) never makes the bar flash up, while hiding always
// takes effect at once. Its text may carry a prefix ("Saving 42%") and reads
// in the palette's text colour over the empty part of the bar and in dark grey
// over the filled part. GUI thread only.
#include <QProgressBar>
#include <QString>

class QTimer;

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr);

    // Shown in front of the bar's own text from the next repaint on.
    void setPrefix(const QString& prefix);
    // For show requests made from now on; 30 ms at first.
    void setShowDelay(int msec);

public Q_SLOTS:
    // show() and hide() come here. A show starts the delay unless one is
    // already pending (which keeps its first deadline); a hide cancels a
    // pending show and hides at once.
    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void setTrulyVisible();

private:
    QTimer* m_showTimer = nullptr;
    int m_showDelay = 30;
    // The visibility last asked for.
    bool m_trulyVisible = false;
    QString m_prefix;
};
