#pragma once
// Draws into an image it does not own: soft round brush dabs, erasing dabs,
// strokes along a segment, compositing of one image over another and plain
// copies. The caller must be the only writer of the target while it paints.
#include <QPoint>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"

class VELLORA_EXPORT PixelPainter {
public:
    // Ready to draw at once with a radius-10 opaque black hard brush.
    explicit PixelPainter(Vellora::Image* image);

    // The brush survives a change of target; a null target makes drawing do nothing.
    void setImage(Vellora::Image* image) { m_image = image; }
    Vellora::Image* image() const { return m_image; }

    // Kept within 0 ... 1.
    void setOpacity(float opacity);
    // Hardness is limited to 0 ... 0.99 (the soft band never vanishes), and the
    // radius to what the image size limit allows for the brush mask.
    void setBrush(unsigned short red, unsigned short green, unsigned short blue, unsigned short alpha,
                  unsigned short radius, float hardness, double falloffCut, double falloffSigma);

    // Each returns the region it may have changed.
    Vellora::Rect drawPoint(const QPoint& point) const { return drawOrErasePoint(point, true); }
    Vellora::Rect erasePoint(const QPoint& point) const { return drawOrErasePoint(point, false); }
    Vellora::Rect drawOrErasePoint(const QPoint& point, bool draw) const;
    Vellora::Rect drawLine(QPoint from, QPoint to) const;

    // The pixels point - r ... point + r - 1 on both axes, optionally clipped to the image.
    Vellora::Rect pointBoundingRect(QPoint point, bool clip) const;
    static Vellora::Rect pointBoundingRect(QPoint point, unsigned short radius, bool clip, unsigned int width,
                                           unsigned int height);

    // Composites the (srcX, srcY, width, height) part of `source` over the target at (x, y).
    void drawImage(int x, int y, int srcX, int srcY, int width, int height, const Vellora::Image& source);
    void drawImage(int x, int y, const Vellora::Image& source);

    // Copies `source` with its top-left corner at (x, y); without `copyAlpha`
    // the target keeps its alpha.
    void copyImage(unsigned int x, unsigned int y, const Vellora::Image& source, bool copyAlpha);
    void copyImage(int dstX, int dstY, int srcX, int srcY, int width, int height, const Vellora::Image& source);

private:
    void buildMask();
    bool hasTarget() const;
    float brushAlpha() const;

    Vellora::Image* m_image = nullptr;
    unsigned short m_red = 0;
    unsigned short m_green = 0;
    unsigned short m_blue = 0;
    unsigned short m_alpha = 65535;
    unsigned short m_radius = 10;
    float m_hardness = 0.99f;
    double m_falloffCut = 4.0;
    double m_falloffSigma = 0.3;
    float m_opacity = 1.0f;
    // (2r + 1) x (2r + 1) weights; empty only when the memory could not be had.
    std::vector<float> m_mask;
};
