/*
 * Keeps what the editor shows in m_state, so the row can answer curves() and hand its state to a
 * widget whenever SceneControl needs one. Setters go through edit(), which changes a widget lent
 * by SceneControl and copies the result back with read(). apply() carries the state the other way,
 * into a widget. Knot changes made in a wired editor arrive through its changed signal. Whatever
 * the row is to remember must be handled in both read() and apply().
 */
#include "core/nodes/fields/CurvesField.h"

#include <memory>
#include <utility>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/CurvesEditorWidget.h"

namespace Vellora {

namespace {

constexpr int EditorSide = 250;

CurvesEditorWidget* makeEditor()
{
    auto* editor = new CurvesEditorWidget;
    editor->setFixedSize(EditorSide, EditorSide);
    return editor;
}

} // namespace

CurvesField::EditorState CurvesField::read(const CurvesEditorWidget& editor)
{
    EditorState state;
    state.curves = editor.curves();
    state.channel = editor.channel();
    // The channel values serve as indices into the four gradients, so RGB to Blue must stay
    // consecutive and within 0 to 3.
    for (int channel = CurvesWidget::RGB; channel <= CurvesWidget::Blue; ++channel)
        state.gradients[std::size_t(channel)] = editor.channelGradient(CurvesWidget::Channel(channel));
    state.interpolation = editor.gradientColorInterpolation();
    state.allChannelsShown = editor.curvesWidget()->allChannelCurvesShown();
    // The row remembers the histogram only, not the image that was passed to setImage().
    state.histogram = editor.curvesWidget()->histogram();
    return state;
}

void CurvesField::apply(const EditorState& state, CurvesEditorWidget& editor)
{
    for (int channel = CurvesWidget::RGB; channel <= CurvesWidget::Blue; ++channel)
        editor.setChannelGradient(CurvesWidget::Channel(channel), state.gradients[std::size_t(channel)]);
    editor.setChannel(state.channel);
    editor.setGradientColorInterpolation(state.interpolation);
    editor.showAllChannelCurves(state.allChannelsShown);
    editor.setCurves(state.curves);
    editor.curvesWidget()->setHistogram(state.histogram);
}

CurvesField::CurvesField(QString name, QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
{
    // What a new editor shows, read once.
    static const EditorState fresh = [] {
        // This editor has no parent to delete it, so the unique_ptr does once its state is copied.
        // A real widget is made here, so the QApplication must exist before the first row does.
        const std::unique_ptr<CurvesEditorWidget> editor(makeEditor());
        return read(*editor);
    }();
    // Each row starts from its own copy, so curves() gives an editor's real starting knots before
    // this row has had one.
    m_state = fresh;

    SceneControl::Kind kind;
    kind.make = [] { return makeEditor(); };
    kind.set = [this](QWidget& control) { apply(m_state, static_cast<CurvesEditorWidget&>(control)); };
    kind.wire = [this](QWidget& control) {
        auto* editor = static_cast<CurvesEditorWidget*>(&control);
        // With the row as context object, Qt drops the connection when the row is destroyed.
        connect(editor, &CurvesEditorWidget::changed, this, [this, editor] {
            // Stored before the signal goes out, so a slot that calls curves() gets the new knots.
            m_state.curves = editor->curves();
            Q_EMIT valueChanged();
        });
    };
    // The key has no part that differs between rows, because make() builds the same editor for
    // each; apply() adds what is particular to a row.
    m_control = new SceneControl(this, this, std::move(kind), RowControlDetail::Key({QStringLiteral("curves")}));
}

CurvesField::~CurvesField()
{
    // The callbacks in the control use this row and its m_state, so they are cut off while both
    // still exist.
    m_control->detach();
}

CurvesEditorWidget* CurvesField::editor() const
{
    return static_cast<CurvesEditorWidget*>(m_control->keep());
}

QGraphicsProxyWidget* CurvesField::proxy() const
{
    return m_control->proxy();
}

// Reads back the whole state, not just the value that was set: after resetCurrentChannel(), for
// example, only the editor knows the new knots. The setters' lambdas hold their arguments by
// reference, so use() has to run the change before it returns.
void CurvesField::edit(const std::function<void(CurvesEditorWidget&)>& change)
{
    m_control->use([this, &change](QWidget& control) {
        auto& editor = static_cast<CurvesEditorWidget&>(control);
        change(editor);
        m_state = read(editor);
    });
    m_control->update();
}

Curves CurvesField::curves() const
{
    return m_state.curves;
}

void CurvesField::setCurves(const Curves& curves)
{
    edit([&curves](CurvesEditorWidget& editor) { editor.setCurves(curves); });
}

void CurvesField::setChannel(CurvesWidget::Channel channel)
{
    edit([channel](CurvesEditorWidget& editor) { editor.setChannel(channel); });
}

void CurvesField::setChannelGradient(CurvesWidget::Channel channel, const std::vector<GradientStop>& stops)
{
    edit([channel, &stops](CurvesEditorWidget& editor) { editor.setChannelGradient(channel, stops); });
}

void CurvesField::setGradientColorInterpolation(GradientColorInterpolation interpolation)
{
    edit([interpolation](CurvesEditorWidget& editor) { editor.setGradientColorInterpolation(interpolation); });
}

void CurvesField::showAllChannelCurves(bool show)
{
    edit([show](CurvesEditorWidget& editor) { editor.showAllChannelCurves(show); });
}

void CurvesField::setImage(const Image& image)
{
    edit([&image](CurvesEditorWidget& editor) { editor.setImage(image); });
}

void CurvesField::resetCurrentChannel()
{
    edit([](CurvesEditorWidget& editor) { editor.resetCurrentChannel(); });
}

float CurvesField::minWidth() const
{
    return EditorSide;
}

float CurvesField::minHeight() const
{
    return EditorSide;
}

void CurvesField::sizeChanged(float width, float, float)
{
    // Only the width is passed on; with -1 in place of a height the editor keeps its fixed 250.
    m_control->setControlGeometry(QPointF(0, 0), RowControlDetail::Cut(width), -1);
}

} // namespace Vellora
