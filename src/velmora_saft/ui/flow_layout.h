#pragma once
// A row of widgets that wraps onto further lines when the width runs out, so that a row of
// controls never forces sideways scrolling on a narrow screen. Items keep their size hints; on
// each line the room left over goes to the items that expand horizontally.
#include <vector>

#include <QLayout>

namespace velmora_saft::ui::widgets {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `apply` is false); returns the height used.
    int _arrange(const QRect& rect, bool apply) const;

    // The height the items took at the last width they were placed in. Kept as the layout's
    // height rather than offered as a height for width: a page with height-for-width inside a
    // scroll area is always given its preferred height, so it would scroll instead of giving.
    int _height() const;
    int width_ = -1;

    std::vector<QLayoutItem*> items_;
};

}  // namespace velmora_saft::ui::widgets
