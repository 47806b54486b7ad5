#pragma once
// The document of one print job: a PDF 1.3 file of one page showing one
// uncompressed 8-bit image in a rectangle, written as fixed text with no PDF
// library. CUPS receives these bytes as they are.
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QIODevice;

// Writes the whole document onto `device` (open for writing, at position 0):
// `samples` are width x height pixels of 3 (colorSpace "/DeviceRGB") or 4
// ("/DeviceCMYK") bytes, top row first; `pageSize` is the sheet in points,
// always portrait; `imageRect` places the picture in points from the top-left
// corner of the page as oriented (landscape for any orientation but 0), right
// and bottom inclusive. Numbers are plain C-locale decimals whatever the
// default locale. With an ICC `profile` the image's colour space is an
// ICC-based one of those bytes (a seventh object), `colorSpace` its alternate
// for readers that cannot use it. False as soon as a write fails, so a caller
// never passes a truncated document on; the device's errorString() then says why.
bool WritePrintPdf(QIODevice* device, unsigned int width, unsigned int height,
                   const std::vector<unsigned char>& samples, const QString& colorSpace, const QSize& pageSize,
                   int orientation, const QRect& imageRect, const std::vector<unsigned char>& profile = {});
