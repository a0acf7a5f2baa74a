// The windows' font, and the specified geometry holding its texts at it:
// list columns their typical texts and titles, buttons their captions, the
// view chooser its items.
#include "lists/report_list.h"
#include "shell/import_progress_window.h"
#include "shell/main_window.h"
#include "shell/match_dialog.h"
#include "core/session.h"
#include "shell/window_font.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

void expectWindowFont(const QWidget* w)
{
    // QFontInfo reports the font that was actually matched, not the one requested, so a system
    // without this family fails here.
    const QFontInfo info(w->font());
    EXPECT_EQ(info.family(), "WenQuanYi Micro Hei") << w->objectName().toStdString();
    EXPECT_EQ(info.pixelSize(), 12) << w->objectName().toStdString();
}

TEST(WindowFont, EveryWindowUsesTheCjkFontTwelvePixelsHigh)
{
    test::TestWindow w(false);
    expectWindowFont(w.window.get());
    expectWindowFont(w.find<QTableView>("超级列表框1"));
    expectWindowFont(w.button("按钮_导出消费EXCEL"));
    // The match dialog and the progress window are built but never shown; each must carry the font
    // from its construction.
    MatchDialog match(w.window->state().workspace);
    expectWindowFont(&match);
    ImportProgressWindow progress(w.window.get());
    expectWindowFont(&progress);
}

// Each case names a list, a column and a text. Both the text and the column's title must fit
// inside the column's width.
TEST(WindowFont, ListColumnsHoldTheirTypicalTexts)
{
    test::TestWindow w(false);
    const struct {
        const char* list;
        int column;
        const char* text;  // the widest text the column usually shows
    } cases[] = {
        {"超级列表框1", 0, "2024/12/31"}, {"超级列表框1", 1, "23:59:59"},   {"超级列表框1", 2, "001001"},
        {"超级列表框1", 3, "欧阳明华"},   {"超级列表框1", 4, "后勤保障部食堂"}, {"超级列表框1", 5, "1234.50"},
        {"超级列表框1", 6, "早餐"},       {"超级列表框1", 7, "001001"},     {"超级列表框1", 8, "欧阳明华"},
        {"超级列表框1", 9, "后勤保障部食堂"}, {"超级列表框1", 10, "重复"},
        {"超级列表框2", 0, "001001"},     {"超级列表框2", 1, "张三丰"},     {"超级列表框2", 2, "后勤保障部食堂"},
        {"超级列表框2", 3, "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " column " + std::to_string(c.column) + " " + c.text);
        // Only the views' fonts and widths are measured, so the lists need no rows.
        QTableView* view = w.find<QTableView>(c.list);
        ASSERT_NE(view, nullptr);
        const QFontMetrics fm = view->fontMetrics();
        // A cell's text is inset by the focus margin and one pixel on each
        // side; the grid line takes one pixel of the column.
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        // For example, with a focus margin of 2, margin is 3, so a text 60 pixels wide needs a
        // column of at least 60 + 6 + 1 = 67.
        EXPECT_LE(fm.horizontalAdvance(QString::fromUtf8(c.text)) + 2 * margin, view->columnWidth(c.column) - 1);
        // The column's title in the header.
        const QString title = view->model()->headerData(c.column, Qt::Horizontal).toString();
        // The header's title is measured with the header's own font and margin, since they can
        // differ from the cells'.
        const int headerMargin = view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, view->horizontalHeader());
        EXPECT_LE(view->horizontalHeader()->fontMetrics().horizontalAdvance(title) + 2 * headerMargin,
                  view->columnWidth(c.column));
    }
}

TEST(WindowFont, ButtonsAndTheViewChooserShowTheirWholeTexts)
{
    test::TestWindow w(false);
    MatchDialog match(w.window->state().workspace);
    // findChildren searches recursively, so buttons on both pages and the corner button are all
    // included.
    QList<QPushButton*> buttons = w.window->findChildren<QPushButton*>();
    buttons.push_back(match.按钮3);
    ASSERT_EQ(buttons.size(), 14);  // 7 and 5 on the pages ("汇总" too), "历史记录", 1 in the match dialog
    for (QPushButton* b : buttons) {
        SCOPED_TRACE(b->objectName().toStdString() + " " + b->text().toStdString());
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        // SE_PushButtonContents is the area left inside the bevel; both the caption's width and
        // its line height must fit in it.
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()), room.width());
        EXPECT_LE(b->fontMetrics().height(), room.height());
    }

    // A radio button's sizeHint covers its indicator and text, so a narrower widget would clip the
    // caption.
    for (QRadioButton* r : {match.单选框1, match.单选框2, match.单选框3}) {
        SCOPED_TRACE(r->objectName().toStdString() + " " + r->text().toStdString());
        EXPECT_LE(r->sizeHint().width(), r->width());
    }
    EXPECT_LE(match.标签1->sizeHint().width(), match.标签1->width());

    auto* combo = w.find<QComboBox>("组合框1");
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    // Set editable, so the edit-field rectangle is the one the combo box's text field actually
    // gets; the items must each fit in it.
    opt.editable = true;
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
    for (int i = 0; i < combo->count(); ++i)
        EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width()) << i;
}

}  // namespace
