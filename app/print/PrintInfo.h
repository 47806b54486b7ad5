#pragma once
// The record of one print job: what to print, where on the page and how its
// colours reach the printer. The print settings fill it and hand it over by
// value; the progress dialog and its worker each keep a copy.
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"

struct PrintInfo {
    // The job's own deep copy of the rendered picture; null until it arrives.
    // Nothing else holds it, so the job may write its pixels.
    std::shared_ptr<const Vellora::Image> image;
    // Job title given to CUPS.
    QString title;
    // CUPS destination name.
    QString printerName;
    // The sheet in points (1/72 inch), always portrait.
    QSize pageSize{-1, -1};
    // 0 portrait; any other value landscape.
    int orientation = 0;
    // Where the picture goes, in points from the top-left corner of the page as
    // oriented (landscape swaps the sheet's sides); right and bottom inclusive.
    QRect imageRect;
    // True: CMYK through the printer profile; false: RGB samples as they are.
    bool usePrinterProfile = false;
    ColorProfileHash printerProfileHash = {};
    // Little CMS intent: 0 perceptual, 1 relative colorimetric, 2 saturation,
    // 3 absolute colorimetric.
    int renderingIntent = 0;
    bool blackPointCompensation = false;
};
