#pragma once
// The node every processing step is made of: a node whose first row shows a
// thumbnail of its result, which may offer that result on an output row
// "image", shows a spinner in its header while the result is being rendered,
// and carries the primary and secondary preview marks (emblems) that choose
// what the canvas shows. Its virtual hooks are how the render director and
// the graph tell a node about images, thumbnails, connections and geometry;
// they do nothing here. GUI thread only.
#include <QPointer>
#include <QString>
#include <QVariant>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/nodes/Node.h"

class QAction;
class QGraphicsSceneContextMenuEvent;
class QMenu;

namespace Vellora {

class ComboBoxInputField;
class ImagePreviewField;
struct NodeData;

class VELLORA_EXPORT PreviewNode : public Node {
    Q_OBJECT

public:
    // Two marks as two bits: 1 primary, 2 secondary.
    enum Emblem {
        EmblemNone = 0,
        EmblemPrimary = 1,
        EmblemSecondary = 2,
        EmblemPrimaryAndSecondary = 3,
    };
    Q_ENUM(Emblem)

    // The preview row "preview" becomes input row 0; with `hasImageOutput`
    // an output row "image" ("Image") with an anchor is added.
    PreviewNode(QGraphicsItem* parent, bool hasImageOutput);
    ~PreviewNode() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The picture this node receives; for nodes that show it (the render node).
    virtual void setInputImage(Vellora::ImagePtr image);
    // Hands the image to the preview row, which renders its thumbnail.
    virtual void setPreviewImage(Vellora::ImagePtr image);
    // The spinner turns while the render engine works on the node.
    virtual void setLoading(bool loading);
    // A rendered choice of the combo-box row `fieldName`, the answer to thumbnailsRequested.
    virtual void setRequestedThumbnail(const QString& fieldName, unsigned int index,
                                       const Vellora::ImagePtr& image);
    // With `replace`, or for none and both, the emblem becomes `emblem`;
    // otherwise the mark is added. Reports nothing.
    virtual void setEmblem(Vellora::PreviewNode::Emblem emblem, bool replace);
    // Removes the given marks. Reports nothing.
    virtual void clearEmblem(Vellora::PreviewNode::Emblem emblem);
    virtual Vellora::PreviewNode::Emblem emblem() const;
    // A connection reached `anchor` of this node; `displayName` names the row at its other end.
    virtual void anchorHasBeenConnected(const Vellora::Anchor* anchor, const QString& displayName);
    // A connection left the input `anchor`, whose connected flag is already cleared.
    virtual void anchorHasBeenDisconnected(const Vellora::Anchor* anchor);
    // The size or geometry reaching the inputs changed; `data` is the node's current data.
    virtual void inputGeometryChanged(Vellora::NodeData* data);
    // The colour-management settings were reloaded.
    virtual void availableColorProfilesChanged();

protected:
    // "Primary Preview" and "Secondary Preview"; nothing shows when a
    // subclass leaves the menu empty. The event is always accepted.
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
    // Subclasses add or remove entries before the menu opens.
    virtual void displayingContextMenu(QMenu* menu, QAction* primary, QAction* secondary);

    // The spinner and both emblems side by side.
    qreal headerIconRoom() const override;

    // Null once the row is gone.
    ImagePreviewField* previewField() const;

public Q_SLOTS:
    // The user's way to choose previews: flip one mark and report the new emblem.
    void toggleEmblemPrimary();
    void toggleEmblemSecondary();

protected Q_SLOTS:
    // Connected by the node that made the combo-box row.
    void thumbnailsRequested(Vellora::ComboBoxInputField* inputField);

private Q_SLOTS:
    // Repaints only the header strip.
    void updateHeader();

Q_SIGNALS:
    void thumbnailsRequested(Vellora::PreviewNode* node, QString fieldName, std::vector<QVariant> fieldValues);
    void emblemChanged(Vellora::PreviewNode* node, Vellora::PreviewNode::Emblem newEmblem);

private:
    // Repaints the header of every loading node; the shared spinner timer's slot.
    static void turnSpinners();

    bool m_loading = false;
    Emblem m_emblem = EmblemNone;
    // Guarded: a subclass without a thumbnail (the group) deletes the row.
    QPointer<ImagePreviewField> m_previewField;
    // The open context menu, deleted after it closes or with the node.
    QPointer<QMenu> m_contextMenu;
};

} // namespace Vellora
