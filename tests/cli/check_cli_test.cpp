// The check as an office runs it through vornicle-cli, as real processes: a
// register where names repeat, a month, the matches, the fifth view, its
// export and the summary.
#include "cli_fixture.h"
#include "test_support.h"
#include "text_workbook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using vornicle::test::CliRun;

class CheckCli : public vornicle::test::CliFixture {
protected:
    // Every JSON array printed, as lists of texts.
    static std::vector<QStringList> arrays(const QByteArray& out)
    {
        // Each non-empty output line is parsed on its own. A line that is not a JSON array yields
        // an empty row rather than being skipped, so the size checks that follow still catch it.
        std::vector<QStringList> rows;
        for (const QByteArray& line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList row;
            // Values are read with toString, so a JSON number would become an empty text. Counts
            // and amounts are therefore expected to be printed as JSON strings.
            for (const auto& v : QJsonDocument::fromJson(line).array())
                row << v.toString();
            rows.push_back(row);
        }
        return rows;
    }
    // The day's log lines (newest first), without their time stamps.
    QString logText() const
    {
        QString text;
        // Every *login.txt file in the home is read and joined, and a file that cannot be opened
        // is left out. The text is read afresh on each call, so it also contains the lines of
        // every earlier run.
        for (const QString& name : QDir(home).entryList({"*login.txt"}, QDir::Files)) {
            QFile f(QDir(home).filePath(name));
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
        return text;
    }
};

// Amounts in tenths, to add them up in the test without drift.
long long Tenths(const QString& amount)
{
    // "12.5" becomes 125 and "15" becomes 150. A text that is not a number becomes 0.
    return qRound64(amount.toDouble() * 10);
}

TEST_F(CheckCli, SharedNamesAreListedCountedAndTheSummaryAddsUp)
{
    // Every later command needs the database that init creates in the fresh home.
    ASSERT_EQ(cli({"init"}).status, 0);
    const QString people = QDir(home).filePath("register.xlsx");
    const QString month = QDir(home).filePath("month.xlsx");
    // The register gives each of the two names, 王伟 and 李娜, to two people with different numbers
    // and departments. The month has two rows for 王伟 with numbers and one row for 李娜 with no
    // number and no department.
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(
        people, {{"编号", "姓名", "部门", "卡类别"}, {"1001", "王伟", "食堂", "A"}, {"1002", "王伟", "财务", "A"},
                 {"2001", "李娜", "人事", "A"}, {"2002", "李娜", "仓库", "A"}}));
    ASSERT_TRUE(vornicle::test::WriteTextWorkbook(
        month, {{"日期", "时间", "编号", "姓名", "部门", "金额", "类别"},
                {"2026/12/1", "7:30:00", "1001", "王伟", "食堂", "12.5", "早餐"},
                {"2026/12/1", "11:30:00", "1002", "王伟", "财务", "15", "午餐"},
                {"2026/12/1", "17:30:00", "", "李娜", "", "9", "晚餐"}}));
    ASSERT_EQ(cli({"import-personnel", people}).status, 0);
    ASSERT_EQ(cli({"import-consumption", month}).status, 0);

    // Matching by name finds a person for all three rows. Each name belongs to two people, so all
    // three rows are also marked as matching more than one person.
    ASSERT_EQ(cli({"match", "name"}).status, 0);
    EXPECT_TRUE(logText().contains("已匹配3条，未匹配0条"));
    EXPECT_TRUE(logText().contains("有3条消费记录对应多名人员（按姓名），已按其中一人填入，请核对"));
    // Each printed row is a JSON array of texts. Its third field holds the number that was filled
    // in, so the first row got 1001, one of the two 王伟. The third row is the 李娜 row, found by name
    // only.
    const auto marked = arrays(cli({"list", "consumption", "ambiguous"}).out);
    ASSERT_EQ(marked.size(), 3u);
    EXPECT_EQ(marked[0][2], "1001");
    EXPECT_EQ(marked[2][3], "李娜");
    const QString exported = QDir(home).filePath("ambiguous.csv");
    ASSERT_EQ(cli({"export", exported, "--view", "ambiguous"}).status, 0);
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The export of the ambiguous view is checked only by counting its newline bytes.
    EXPECT_EQ(file.readAll().count('\n'), 3);

    // Matching by number pairs 1001 and 1002 and leaves the row with no number unmatched. No
    // number is shared, so the ambiguous list now prints nothing at all.
    ASSERT_EQ(cli({"match", "number"}).status, 0);
    EXPECT_TRUE(logText().contains("已匹配2条，未匹配1条"));
    EXPECT_EQ(cli({"list", "consumption", "ambiguous"}).out, QByteArray());

    const CliRun summary = cli({"summary"});
    ASSERT_EQ(summary.status, 0) << summary.err.toStdString();
    const auto lines = arrays(summary.out);
    // The five total lines come first. At least one department line must follow them.
    ASSERT_GE(lines.size(), 6u);
    const QStringList labels = {"全部", "已匹配", "未匹配", "编号重复", "对应多人"};
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(lines[i].size(), 4);
        EXPECT_EQ(lines[i][0], "合计");
        EXPECT_EQ(lines[i][1], labels[i]);
    }
    // The total is 3 rows and 12.5 + 15 + 9 = 36.5.
    EXPECT_EQ(lines[0].mid(2), QStringList({"3", "36.5"}));
    EXPECT_EQ(lines[4].mid(2), QStringList({"0", "0"}));   // the number match found nothing shared
    // matched + unmatched = all; the departments add up to the matched rows.
    EXPECT_EQ(lines[1][2].toInt() + lines[2][2].toInt(), lines[0][2].toInt());
    // In tenths, 125 + 150 = 275 for the matched rows plus 90 for the unmatched row gives 365,
    // which holds exactly.
    EXPECT_EQ(Tenths(lines[1][3]) + Tenths(lines[2][3]), Tenths(lines[0][3]));
    int rows = 0;
    long long amount = 0;
    // From the sixth line on, every line is a department line. Together their counts and amounts
    // must give the matched total.
    for (size_t i = 5; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i][0], "部门");
        rows += lines[i][2].toInt();
        amount += Tenths(lines[i][3]);
    }
    EXPECT_EQ(rows, lines[1][2].toInt());
    EXPECT_EQ(amount, Tenths(lines[1][3]));
    // 财务 holds 1002's meal of 15, and 食堂 holds 1001's meal of 12.5.
    EXPECT_EQ(lines[5].mid(1), QStringList({"财务", "1", "15"}));   // largest first
    EXPECT_EQ(lines[6].mid(1), QStringList({"食堂", "1", "12.5"}));

    // An extra argument to summary is a usage error, which exits with 2.
    EXPECT_EQ(cli({"summary", "extra"}).status, 2);
}

}  // namespace
