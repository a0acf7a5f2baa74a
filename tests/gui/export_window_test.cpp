// "导出EXCEL" in the window with a scripted save dialog: the file written,
// the log lines, the message, the progress bar back at 0, cancel and failures.
#include "lists/report_list.h"
#include "log/activity_log.h"
#include "shell/main_window.h"
#include "core/session.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

using namespace vornicle;

namespace {

// A window without a database, its consumption list holding three rows.
struct ExportWindow : test::TestWindow {
    ExportWindow() : TestWindow(false, false)
    {
        // The first row has eleven cells and the other two only seven, yet the expected text file
        // has eleven fields on every line, so shorter rows are padded with empty fields up to
        // eleven.
        ReportList& list = window->state().consumptionList;
        list.appendRow(std::vector<std::string>{"2020/3/13", "9:05:07", "001001", "张三", "", "12.5", "早餐", "", "", "", "重复"});
        list.appendRow(std::vector<std::string>{"2020/3/14", "12:00:00", "1002", "李四", "后勤", "8", "午餐"});
        list.appendRow(std::vector<std::string>{"2020/3/15", "18:30:00", "1003", "王五", "后勤", "10", "晚餐"});
    }
    void press() { click("按钮_导出消费EXCEL"); }
};

TEST(ExportWindowFlow, ATypedNameGetsTheChosenTypeAndTheFileIsWritten)
{
    ExportWindow w;
    // Filter index 0 is the plain text type and the typed name has no extension, so the file must
    // come out as month.txt.
    w.file = FileDialogAnswer{QDir(w.dir).filePath("month"), 0};   // 文本文档(*.txt)
    w.press();
    ASSERT_EQ(w.requests.size(), 1u);
    EXPECT_TRUE(w.requests[0].save);
    // The suggested name is "Template" followed by six digits, the first of them not zero.
    EXPECT_TRUE(QRegularExpression("^Template[1-9][0-9]{5}$").match(w.requests[0].fileName).hasMatch())
        << w.requests[0].fileName.toStdString();
    // Name and pattern pairs separated by "|", so the indices run 0 txt, 1 csv, 2 xls, 3 xlsx, 4
    // all files, 5 txt UTF-8, 6 csv UTF-8; the other tests pick their filters by these numbers.
    EXPECT_EQ(w.requests[0].filter,
              "文本文档(*.txt)|*.txt|逗号分隔符(*.CSV)|*.csv|Excel 97-2003 工作簿(*.xls)|*.xls|Excel 工作簿(*.xlsx)|*.xlsx|"
              "所有文件(*.*)|*.*|文本文档 UTF-8(*.txt)|*.txt|逗号分隔符 UTF-8(*.CSV)|*.csv");
    // The office's code page: GB18030, GBK's bytes for these names.
    EXPECT_EQ(test::TextConverter("GB18030", "UTF-8")(test::readFileBytes(QDir(w.dir).filePath("month.txt"))),
              "2020/3/13|9:05:07|001001|张三||12.5|早餐||||\r\n"
              "2020/3/14|12:00:00|1002|李四|后勤|8|午餐||||\r\n"
              "2020/3/15|18:30:00|1003|王五|后勤|10|晚餐||||\r\n");
    // The raw bytes are checked as well, so the result does not rest only on the converter's round
    // trip.
    EXPECT_NE(test::readFileBytes(QDir(w.dir).filePath("month.txt")).find("|\xD5\xC5\xC8\xFD|"), std::string::npos);
    EXPECT_EQ(w.messages, QStringList({"导出完毕！"}));
    const QStringList lines = w.logged();
    // Three lines: the start, the time taken, and the encoding with the count of lost characters.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "开始导出");
    // The time is given twice, in whole milliseconds and then in seconds, which may carry
    // decimals.
    EXPECT_TRUE(QRegularExpression("^导出耗时：[0-9]+ms，[0-9.]+s$").match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "文本编码：GB18030，所有字符均已写出，无丢失");
    // The progress bar is back at 0 once the export is over.
    EXPECT_EQ(w.window->findChild<QProgressBar*>(QStringLiteral("进度条1"))->value(), 0);
}

TEST(ExportWindowFlow, TheUtf8FiltersWriteUtf8)
{
    const struct {
        int filter;
        const char* name;
    } cases[] = {{5, "month.txt"}, {6, "month.csv"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportWindow w;
        w.file = FileDialogAnswer{QDir(w.dir).filePath("month"), c.filter};
        w.press();
        EXPECT_EQ(w.messages, QStringList({"导出完毕！"}));
        // starts_with on the UTF-8 text means nothing, not even a byte order mark, is written
        // before the first row.
        EXPECT_TRUE(test::readFileBytes(QDir(w.dir).filePath(c.name)).starts_with("2020/3/13|9:05:07|001001|张三||"));
        EXPECT_EQ(w.logged().last(), "文本编码：UTF-8，所有字符均已写出，无丢失");
    }
}

TEST(ExportWindowFlow, UpperCaseExtensionWritesAWorkbook)
{
    ExportWindow w;
    // The typed extension wins over the chosen filter: the filter is the text type, the extension
    // is matched whatever its case, and "PK" is the zip signature that opens an .xlsx.
    w.file = FileDialogAnswer{QDir(w.dir).filePath("report.XLSX"), 0};
    w.press();
    EXPECT_EQ(w.messages, QStringList({"导出完毕！"}));
    EXPECT_TRUE(test::readFileBytes(QDir(w.dir).filePath("report.XLSX")).starts_with("PK"));
}

TEST(ExportWindowFlow, CancelDoesNothing)
{
    // No file answer is set, so the scripted dialog returns none, as when the operator cancels.
    ExportWindow w;
    w.press();
    EXPECT_TRUE(w.messages.isEmpty());
    EXPECT_TRUE(w.logged().isEmpty());
    EXPECT_EQ(QDir(w.dir).entryList(QDir::Files).filter("Template").size(), 0);
}

// Each failure gives a two-line message box and a one-line log entry with the same path, in native
// separators, and the same reason.
TEST(ExportWindowFlow, AFailureIsReportedInChineseNotCalledDone)
{
    struct Case {
        const char* name;
        int filter;
        const char* reason;
    } cases[] = {
        {"missing/month.csv", 1, "无法创建文件：文件或文件夹不存在"},   // a folder that does not exist
        {"month.doc", 4, "只能导出为txt、csv、xls或xlsx文件"},        // 所有文件: an extension nothing writes
        {"readonly.xlsx", 3, "文件是只读的，不能覆盖"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportWindow w;
        const QString path = QDir(w.dir).filePath(c.name);
        // The read-only case first writes "kept" and drops every write permission; afterwards the
        // content must be unchanged, while the other cases must leave no file at all.
        if (QString(c.name) == "readonly.xlsx") {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("kept");
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        }
        w.file = FileDialogAnswer{path, c.filter};
        w.press();
        const QString file = QDir::toNativeSeparators(path);
        EXPECT_EQ(w.messages, QStringList{QStringLiteral("导出失败：%1\n原因：%2").arg(file, c.reason)});
        EXPECT_EQ(w.logged().last(), QStringLiteral("导出失败：%1，原因：%2").arg(file, c.reason));
        EXPECT_FALSE(w.logged().contains("导出完毕！"));
        if (QString(c.name) == "readonly.xlsx")
            EXPECT_EQ(test::readFileBytes(path), "kept");
        else
            EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(w.window->findChild<QProgressBar*>(QStringLiteral("进度条1"))->value(), 0);
    }
}

// "赵|六" and "后\r\n勤" become "赵 六" and "后  勤": the CR and the LF each turn into one space, and the
// log counts cells, here 2, not the three characters replaced.
TEST(ExportWindowFlow, CellsHoldingBarsOrLineBreaksAreCountedInTheLog)
{
    ExportWindow w;
    ReportList& list = w.window->state().consumptionList;
    list.appendRow(std::vector<std::string>{"2020/3/16", "7:00:00", "1004", "赵|六", "后\r\n勤", "9", "早餐"});
    w.file = FileDialogAnswer{QDir(w.dir).filePath("month.txt"), 0};
    w.press();
    // value_or("") turns a failed conversion into an empty text, so ends_with then fails rather
    // than the test crashing.
    EXPECT_TRUE(test::TextConverter("GB18030", "UTF-8")(test::readFileBytes(QDir(w.dir).filePath("month.txt")))
                    .value_or("")
                    .ends_with("2020/3/16|7:00:00|1004|赵 六|后  勤|9|早餐||||\r\n"));
    EXPECT_TRUE(w.logged().contains("有2个单元格中的“|”或换行已写为空格，每行仍占一行"))
        << w.logged().join('\n').toStdString();
    EXPECT_EQ(w.messages, QStringList({"导出完毕！"}));
}

}  // namespace
