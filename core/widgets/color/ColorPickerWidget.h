#pragma once
// The colour editor: a hue and saturation disc with a lightness bar, three
// slider pages ("RGB", "HSL", "CIELab") chosen in a combo box, an alpha slider
// and an eye dropper that takes the colour of any pixel on the screen. Every
// control shows the same 16-bit colour; one edit updates them all and
// announces the new colour once. The CIELab page converts through the
// display profile.
#include <QElapsedTimer>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include "core/VelloraExport.h"
#include "core/image/Color.h"

class QComboBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace Vellora {

class PrecisionSlider;
class RadialColorPickerWidget;

class VELLORA_EXPORT ColorPickerWidget : public QWidget {
    Q_OBJECT
public:
    enum ColorSpacePage : int { RGB = 0, HSL = 1, CIELab = 2 };

    ColorPickerWidget(QWidget* parent, unsigned short red, unsigned short green, unsigned short blue,
                      unsigned short alpha, bool alphaSliderShown);
    ~ColorPickerWidget() override;

    // Shows the colour on every page. Emits valueChanged only when the alpha changes.
    void setColor(const Color& color);
    // Sent along with every valueChanged.
    void setUserData(const QVariant& userData);
    ColorSpacePage colorSpacePage() const;
    void setColorSpacePage(ColorSpacePage page);
    // The widget that holds mouse and keyboard while the eye dropper runs;
    // null: the picker itself.
    void setGrabMouseAndKeyboardWidget(QWidget* widget);
    bool isEyeDropperActive() const { return m_eyeDropperActive; }

Q_SIGNALS:
    void valueChanged(Vellora::Color color, QVariant userData);
    void eyeDropperStarted();
    // With or without a pick.
    void eyeDropperCompleted();

private Q_SLOTS:
    void replaceColorspaceComboBox();
    void rgbChanged();
    void hslChanged();
    void cieLabChanged();
    void radialChanged();
    void signalValueChanged();
    void beginEyeDropper();
    void endEyeDropper();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    // Taken here, so a click on the background does not reach the popup around the picker.
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* createRGBPage(unsigned short red, unsigned short green, unsigned short blue);
    QWidget* createHSLPage();
    QWidget* createCIELabPage();
    QComboBox* createColorspaceComboBox();
    void updateHSL();
    void updateCIELab();
    void updateSliderGradients();
    // Nests: only the outermost release lets the sliders speak again.
    void blockColorSpaceFieldSignals(bool block);
    // True when both Lab transforms exist.
    bool prepareTransforms();
    void deleteTransforms();
    void pickColorUnderCursor();
    void releaseGrabs();

    RadialColorPickerWidget* m_radial = nullptr;
    QComboBox* m_colorspaceComboBox = nullptr;
    PrecisionSlider* m_red = nullptr;
    PrecisionSlider* m_green = nullptr;
    PrecisionSlider* m_blue = nullptr;
    PrecisionSlider* m_hue = nullptr;
    PrecisionSlider* m_saturation = nullptr;
    PrecisionSlider* m_lightness = nullptr;
    PrecisionSlider* m_labL = nullptr;
    PrecisionSlider* m_labA = nullptr;
    PrecisionSlider* m_labB = nullptr;
    QStackedWidget* m_pages = nullptr;
    PrecisionSlider* m_alpha = nullptr;
    QPushButton* m_eyeDropperButton = nullptr;
    QVBoxLayout* m_layout = nullptr;
    bool m_eyeDropperActive = false;
    bool m_eyeDropperButtonHeld = false;
    QPointer<QWidget> m_grabWidget;
    QPointer<QWidget> m_grabWidgetInUse;
    QPointer<QWidget> m_previousMouseGrabber;
    QPointer<QWidget> m_previousKeyboardGrabber;
    void* m_displayToLab = nullptr;
    void* m_labToDisplay = nullptr;
    QElapsedTimer m_transformAge;
    QVariant m_userData;
    int m_blockDepth = 0;
};

} // namespace Vellora
