#pragma once
// How a node sizes and places its rows. A layout only measures rows and calls
// their setPos and setSize; the node decides its own size from the measures.
// The node never owns its layout: whoever makes one keeps it alive as long as
// the node, which is why nothing may delete a layout through this base.
#include <QSizeF>

#include "core/VelloraExport.h"

namespace Vellora {

class FieldBase;

class VELLORA_EXPORT Layout {
public:
    // The width and height the rows need below the header. The label-column
    // widths of the output and of the input rows are written through the
    // pointers that are not null.
    virtual QSizeF calculateSize(float* outputLabelWidth, float* inputLabelWidth) = 0;
    // Places the rows for a node `width` wide, starting at `top` (below the header).
    virtual void layout(float width, float outputLabelWidth, float inputLabelWidth, float top) = 0;

    // A row's distance from the node's left edge, kept free on the right as
    // well: 2 for a row with an anchor (the anchor fills the edge), else 9.
    static float fieldHorizontalPadding(const FieldBase* field);

protected:
    Layout() = default;
    Layout(const Layout&) = default;
    Layout& operator=(const Layout&) = default;
    ~Layout() = default;
};

} // namespace Vellora
