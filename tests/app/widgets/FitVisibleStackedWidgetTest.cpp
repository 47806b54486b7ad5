#include <gtest/gtest.h>

#include <QLabel>

#include <vector>

#include "app/widgets/FitVisibleStackedWidget.h"

namespace {

QWidget* Page(QWidget* parent, QSize size)
{
    auto* page = new QWidget(parent);
    page->setFixedSize(size);
    return page;
}

struct Stack {
    FitVisibleStackedWidget frame;
    std::vector<QWidget*> pages;
    std::vector<int> indices;

    Stack()
    {
        for (QSize size : {QSize(40, 20), QSize(120, 30), QSize(60, 10)}) {
            pages.push_back(Page(nullptr, size));
            indices.push_back(frame.addWidget(pages.back()));
        }
        frame.show();
    }

    int shownPage() const
    {
        int shown = -1;
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i] && pages[i]->isVisible()) {
                EXPECT_EQ(shown, -1) << "more than one page shown";
                shown = int(i);
            }
        return shown;
    }
};

} // namespace

// Pages are numbered as they come; the first one is shown and the frame is
// exactly as large as the shown page.
TEST(FitVisibleStackedWidget, ShowsOnePageAndTakesItsSize)
{
    Stack stack;
    EXPECT_EQ(stack.indices, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(stack.shownPage(), 0);
    EXPECT_EQ(stack.frame.sizeHint(), QSize(40, 20));
    for (QWidget* page : stack.pages)
        EXPECT_EQ(page->parentWidget(), &stack.frame);

    stack.frame.setCurrentIndex(1);
    EXPECT_EQ(stack.shownPage(), 1);
    EXPECT_EQ(stack.frame.sizeHint(), QSize(120, 30));

    stack.frame.setCurrentWidget(stack.pages[2]);
    EXPECT_EQ(stack.shownPage(), 2);
    EXPECT_EQ(stack.frame.sizeHint(), QSize(60, 10));
}

// Indices and widgets that name no page leave the shown page as it is.
TEST(FitVisibleStackedWidget, IgnoresWhatIsNoPage)
{
    Stack stack;
    stack.frame.setCurrentIndex(1);

    QLabel foreign("not a page");
    for (int index : {-1, 3, 100})
        stack.frame.setCurrentIndex(index);
    stack.frame.setCurrentWidget(&foreign);
    stack.frame.setCurrentWidget(nullptr);
    EXPECT_EQ(stack.shownPage(), 1);

    EXPECT_EQ(stack.frame.addWidget(nullptr), -1);
    EXPECT_EQ(stack.frame.addWidget(Page(nullptr, QSize(5, 5))), 3);
    EXPECT_EQ(stack.shownPage(), 1);

    // A page deleted by someone else keeps its index taken; it is skipped.
    delete stack.pages[0];
    stack.pages[0] = nullptr;
    stack.frame.setCurrentIndex(0);
    EXPECT_EQ(stack.shownPage(), 1);
    stack.frame.setCurrentIndex(2);
    EXPECT_EQ(stack.shownPage(), 2);
}
