// The import flow on real small workbooks, without the window: rows into the
// list, one log line per row, the header dropped, the save question, and the
// clear end of an unreadable file.
#include "exchange/export_consumption.h"
#include "exchange/workbook_import.h"
#include "page_fixture.h"
#include "text_workbook.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include <xlsxwriter.h>

using namespace vornicle;
using namespace vornicle::test;

namespace {

// Runs WorkbookImport synchronously against the fixture's ws, consumption list and scripted ui,
// which record messages, answers and log lines.
class ImportTest : public PageTest {
protected:
    bool importConsumption(const char* file)
    {
        // The callback stores the consumption list. Judging by the No case below, it runs only
        // when the save question is answered Yes.
        WorkbookImport import(ws, ImportTarget::Consumption, [this] { return SaveConsumptionList(ws); });
        return import.runSynchronously(test::testDataFile(file));
    }
    std::vector<std::string> storedNumbers()
    {
        // Reloads the list from storage first, so the numbers come from what was saved, not from
        // what the import left in the list. Column 2 holds the number.
        RefreshConsumptionList(ws);
        std::vector<std::string> out;
        for (int64_t r = 0; r < consumption.rowCount(); ++r)
            out.emplace_back(consumption.cell(r, 2));
        return out;
    }
};

// Shows that the tab inside column G's meal name survives, that 001003 keeps its leading zeros,
// and that empty cells pad each row to the list's eleven columns.
TEST_F(ImportTest, ConsumptionRowsTabsLogAndSaveOnYes)
{
    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(importConsumption("import_month.xlsx"));
    EXPECT_EQ(rows(consumption),
              (std::vector<std::vector<std::string>>{
                  {"2020/3/13", "9:05:07", "1001", "张三", "食堂", "12.5", "早\t餐", "", "", "", ""},
                  {"2020/3/14", "12:00:00", "1002", "李四", "后勤", "8", "午餐", "", "", "", ""},
                  {"2020/3/15", "18:30:00", "001003", "王五", "", "10", "晚餐", "", "", "", ""}}));
    const QStringList lines = logged();
    ASSERT_GE(lines.size(), 6);
    // The header and the three rows are echoed as columns C to E, followed by the count and the
    // line about clearing stored records. The save line may come at any point after these.
    EXPECT_EQ(lines.mid(0, 6), QStringList({"编号|姓名|部门", "1001|张三|食堂", "1002|李四|后勤", "001003|王五|",
                                            "共导入3条数据", "消费记录已全部删除"}));
    EXPECT_TRUE(lines.contains("数据保存完毕"));
    EXPECT_EQ(ui.messages, QStringList({"数据导入完成，是否保存？"}));
    EXPECT_EQ(storedNumbers(), (std::vector<std::string>{"1001", "1002", "001003"}));
}

// With No, the three rows stay in the list but nothing is stored. runSynchronously reports false
// even though succeeded() is true.
TEST_F(ImportTest, NoKeepsTheRowsUnsaved)
{
    ui.answers = {MessageAnswer::No};
    WorkbookImport import(ws, ImportTarget::Consumption, [this] { return SaveConsumptionList(ws); });
    EXPECT_FALSE(import.runSynchronously(test::testDataFile("import_month.xlsx")));
    EXPECT_TRUE(import.succeeded());
    EXPECT_EQ(consumption.rowCount(), 3);
    EXPECT_TRUE(storedNumbers().empty());
}

// A month is stored first, so the test can show that refusing an empty workbook clears the list
// but leaves storage as it was.
TEST_F(ImportTest, AWorkbookWithoutDataRowsIsRefusedAndAsksNothing)
{
    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(importConsumption("import_month.xlsx"));
    const auto stored = storedNumbers();
    for (const char* file : {"read_header_only.xlsx", "read_empty.xlsx"}) {
        ui.messages.clear();
        ui.answers = {MessageAnswer::Yes};
        EXPECT_FALSE(importConsumption(file)) << file;
        EXPECT_EQ(consumption.rowCount(), 0) << file;
        ASSERT_EQ(ui.messages.size(), 1) << file;
        // The single message names the file at its end and is also the last log line.
        EXPECT_TRUE(ui.messages[0].startsWith("工作簿中没有数据：")) << ui.messages[0].toStdString();
        EXPECT_TRUE(ui.messages[0].endsWith(QString::fromUtf8(file))) << ui.messages[0].toStdString();
        EXPECT_EQ(logged().last(), ui.messages[0]) << file;
        EXPECT_EQ(storedNumbers(), stored) << file;
    }
}

TEST_F(ImportTest, AnUnreadableFileEndsInAClearErrorAndNothingStoredChanges)
{
    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(importConsumption("import_month.xlsx"));
    // One case for each failure the reader tells apart: random bytes, a cut zip, encryption, a
    // missing file, shared texts past the 256MB total, and a BIFF4 .xls.
    const std::pair<const char*, const char*> cases[] = {
        {"read_random.xlsx", "不是Excel工作簿（既不是xlsx也不是xls）"},
        {"read_truncated.xlsx", "文件已损坏：不是完整的zip压缩包"},
        {"read_encrypted.xlsx", "工作簿已加密（有密码保护）"},
        {"no_such_file.xlsx", "文件或文件夹不存在"},
        {"read_sst_repeat.xlsx", "工作簿超出读取限制：单元格文本总量超过256MB（可能是大量单元格重复引用同一段长文本）"},
        {"read_biff4_workbook.xls", "Excel 4.0及更早的格式，请另存为xlsx"},
    };
    for (const auto& [file, reason] : cases) {
        ui.messages.clear();
        ui.answers = {MessageAnswer::Yes};
        EXPECT_FALSE(importConsumption(file)) << file;
        ASSERT_EQ(ui.messages.size(), 1) << file;
        EXPECT_TRUE(ui.messages[0].contains(QString::fromUtf8(file))) << ui.messages[0].toStdString();
        EXPECT_TRUE(ui.messages[0].startsWith("无法读取文件")) << ui.messages[0].toStdString();
        // The reason comes after a newline, at the very end of a message that begins with the
        // generic cannot-read text and contains the file name.
        EXPECT_TRUE(ui.messages[0].endsWith(QStringLiteral("\n原因：") + QString::fromUtf8(reason)))
            << ui.messages[0].toStdString();
        EXPECT_TRUE(logged().last().startsWith("无法读取文件")) << file;
        EXPECT_TRUE(logged().last().endsWith(QString::fromUtf8(reason))) << logged().last().toStdString();
        EXPECT_EQ(consumption.rowCount(), 0) << file;
        EXPECT_EQ(storedNumbers(), (std::vector<std::string>{"1001", "1002", "001003"})) << file;
    }
}

// The fixture's formulas have no cached results. The import counts three such cells, reads them as
// blanks, and adds that count both to the save question and as the last log line.
TEST_F(ImportTest, FormulasWithoutAResultAreNamedInTheLogAndTheSaveQuestion)
{
    ui.answers = {MessageAnswer::No};
    importConsumption("read_formulas_no_result.xlsx");
    EXPECT_EQ(ui.messages, QStringList({"数据导入完成，是否保存？\n（其中3个公式单元格没有计算结果，按空白读入）"}));
    const QStringList lines = logged();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({"共导入1条数据", "有3个公式单元格没有计算结果，按空白读入"}));

    // A calculated workbook asks the plain question and logs no such line.
    ui.messages.clear();
    ui.answers = {MessageAnswer::No};
    importConsumption("import_month.xlsx");
    EXPECT_EQ(ui.messages, QStringList({"数据导入完成，是否保存？"}));
    // The last log line is the count line, with no formula note after it.
    EXPECT_FALSE(logged().last().contains("公式")) << logged().last().toStdString();
}

TEST_F(ImportTest, CellsLongerThanAWorkbookCellAreKeptWholeCountedAndCutOnlyByWorkbookExports)
{
    const std::string pair = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string over(32768, 'a');
    const std::string most(32767, 'b');
    const std::string pairAcross = std::string(32766, 'x') + pair;   // 32,768 units
    const std::string tabsRemoved = "\t\t" + std::string(32767, 'c'); // 32,767 once C loses its tabs
    // Limit: 32,767 UTF-16 units per cell. Three cells go over it: A2 at 32,768, G2 at 40,000 and
    // D3 at 32,768 units. The title's 40,000 is not counted, B3 is exactly at the limit, and C3 is
    // counted after its two tabs go, at 32,767.
    const std::vector<std::vector<std::string>> sheet = {
        {"消费日期", std::string(40000, 't'), "编号"},  // the title row is not kept, nor counted
        {over, "9:00:00", "1", "张三", "食堂", "12", std::string(40000, 'g')},
        {"2020/3/14", most, tabsRemoved, pairAcross, "", "8", "午餐"},
    };
    const QString file = test::makeTempDir() + "/long.xlsx";
    ASSERT_TRUE(WriteTextWorkbook(file, sheet));
    const QString said = "有3个单元格超过32767个字符（工作簿单元格的上限），已完整读入；导出为xls或xlsx时只写入前32767个字符";

    ui.answers = {MessageAnswer::Yes};
    WorkbookImport import(ws, ImportTarget::Consumption, [this] { return SaveConsumptionList(ws); });
    ASSERT_TRUE(import.runSynchronously(file));
    // overlongCells() gives the count of data cells over the limit.
    EXPECT_EQ(import.overlongCells(), 3);
    // The same sentence appears in parentheses in the save question and as a log line.
    EXPECT_EQ(ui.messages, QStringList({"数据导入完成，是否保存？\n（" + said + "）"}));
    EXPECT_TRUE(logged().contains(said));
    // Stored whole.
    ASSERT_TRUE(RefreshConsumptionList(ws));
    ASSERT_EQ(consumption.rowCount(), 2);
    EXPECT_TRUE(consumption.cell(0, 0) == over);
    EXPECT_TRUE(consumption.cell(0, 6) == std::string(40000, 'g'));
    // C is stored without its two tabs.
    EXPECT_TRUE(consumption.cell(1, 2) == std::string(32767, 'c'));
    EXPECT_TRUE(consumption.cell(1, 3) == pairAcross);

    // The workbook exports finish, cut the three cells and say so; the text
    // export writes them whole and says nothing of the kind.
    const QString dir = test::makeTempDir();
    const QString cutLine = "有3个单元格超过32767个字符，只写入了前32767个字符";
    // The xlsx and xls exports cut the three cells and report it in both the message and the last
    // log line. The GB18030 text export writes them whole and reports nothing.
    for (const char* name : {"out.xlsx", "out.xls", "out.txt"}) {
        SCOPED_TRACE(name);
        ui.messages.clear();
        const qsizetype before = logged().size();
        const QString path = dir + "/" + name;
        ASSERT_TRUE(ExportConsumptionListTo(ws, path));
        const bool workbook = !QString(name).endsWith(".txt");
        EXPECT_EQ(ui.messages, QStringList({workbook ? "导出完毕！\n" + cutLine : QStringLiteral("导出完毕！")}));
        // Only lines logged by this export are searched, so an earlier export's cut line cannot
        // satisfy the check.
        EXPECT_EQ(logged().mid(before).contains(cutLine), workbook);
        if (workbook) {
            EXPECT_EQ(logged().last(), cutLine);
        }
    }
    workbook::ReadError error;
    auto reader = workbook::WorkbookReader::open((dir + "/out.xlsx").toStdString(), error);
    ASSERT_TRUE(reader) << error.text();
    workbook::WorkbookRow title, first, second;
    ASSERT_TRUE(reader->nextRow(title, error) && reader->nextRow(first, error) && reader->nextRow(second, error));
    // Reading the file back: each cut cell keeps its first 32,767 units. D loses the whole
    // surrogate pair rather than half of it, which leaves 32,766 x's.
    EXPECT_TRUE(first[0] == std::string(32767, 'a'));
    EXPECT_TRUE(first[6] == std::string(32767, 'g'));
    EXPECT_TRUE(second[2] == std::string(32767, 'c'));
    EXPECT_TRUE(second[3] == std::string(32766, 'x'));
    const std::string text =
        test::TextConverter("GB18030", "UTF-8")(test::readFileBytes(dir + "/out.txt")).value_or("");
    EXPECT_NE(text.find(over + "|9:00:00|"), std::string::npos);
    EXPECT_NE(text.find("|" + pairAcross + "|"), std::string::npos);
}

// Adds a row of characters that GBK lacks. Each text export logs its encoding and says nothing was
// lost. The .xlsx export logs no encoding line at all.
TEST_F(ImportTest, TextExportsOfTheMonthAreGb18030UnlessUtf8IsChosen)
{
    ui.answers = {MessageAnswer::Yes};
    ASSERT_TRUE(importConsumption("import_month.xlsx"));
    // Beside the month's GBK names: characters GBK lacks (four-byte codes),
    // GBK's punctuation, and a name beyond the BMP.
    consumption.appendRow(std::vector<std::string>{"2020/3/16", "8:00:00", "1004", "\xF0\xA0\x80\x80李", "€·—",
                                                   "1", "Ё ñ 한 ☃"});
    const QString dir = test::makeTempDir();
    const struct {
        const char* name;
        TextEncoding encoding;
        const char* line;
    } cases[] = {
        {"gb.txt", TextEncoding::Gb18030, "文本编码：GB18030，所有字符均已写出，无丢失"},
        {"gb.csv", TextEncoding::Gb18030, "文本编码：GB18030，所有字符均已写出，无丢失"},
        {"utf8.txt", TextEncoding::Utf8, "文本编码：UTF-8，所有字符均已写出，无丢失"},
        {"gb.xlsx", TextEncoding::Gb18030, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = logged().size();
        ASSERT_TRUE(ExportConsumptionListTo(ws, dir + "/" + c.name, c.encoding));
        // When no line is expected, the check is that no new log line mentions a text encoding.
        EXPECT_EQ(logged().mid(before).contains(QString::fromUtf8(c.line ? c.line : "文本编码")), c.line != nullptr);
    }
    const std::string utf8 = test::readFileBytes(dir + "/utf8.txt");
    EXPECT_NE(utf8.find("|\xF0\xA0\x80\x80李|€·—|1|Ё ñ 한 ☃|"), std::string::npos);
    // Both GB18030 files hold the GBK bytes of the month's names and convert back to exactly the
    // UTF-8 file, so every added character came through.
    for (const char* name : {"gb.txt", "gb.csv"}) {
        const std::string gb = test::readFileBytes(dir + "/" + name);
        EXPECT_NE(gb.find("|\xD5\xC5\xC8\xFD|"), std::string::npos) << name;  // 张三 in GBK
        EXPECT_TRUE(test::TextConverter("GB18030", "UTF-8")(gb) == utf8) << name;
    }
}

// The register keeps columns A to D. B's 32,768 units count, while E, just as long, is dropped and
// not counted. The completion message carries no note; only the log does.
TEST_F(ImportTest, TheRegisterCountsLongCellsOfTheColumnsItKeeps)
{
    const QString file = test::makeTempDir() + "/long.xlsx";
    ASSERT_TRUE(WriteTextWorkbook(file, {{"编号", "姓名", "部门", "卡类别", "E列"},
                                         {"1001", std::string(32768, 'n'), "食堂", "A", std::string(32768, 'e')}}));
    WorkbookImport import(ws, ImportTarget::Personnel);
    ASSERT_TRUE(import.runSynchronously(file));
    EXPECT_EQ(import.overlongCells(), 1);   // column E is not kept
    EXPECT_EQ(ui.messages, QStringList({"数据加载完成"}));
    EXPECT_TRUE(logged().contains(OverlongCellsText(1)));
    EXPECT_TRUE(personnel.cell(0, 1) == std::string(32768, 'n'));
}

// Each row's log line echoes columns C and D, and the count follows. Tabs in A and B stay.
TEST_F(ImportTest, RegisterKeepsFourColumnsAndLogsTwo)
{
    WorkbookImport import(ws, ImportTarget::Personnel);
    ASSERT_TRUE(import.runSynchronously(test::testDataFile("import_register.xlsx")));
    EXPECT_EQ(rows(personnel), (std::vector<std::vector<std::string>>{{"10\t01", "张\t三", "食堂", "A"},
                                                                      {"1002", "李四", "后勤", "B"}}));
    EXPECT_EQ(logged().mid(0, 4), QStringList({"部门|卡类别", "食堂|A", "后勤|B", "共导入2条数据"}));
    EXPECT_EQ(ui.messages, QStringList({"数据加载完成"}));
    // Only column C (部门 here) loses its tabs. The rows reach the table only
    // through the page's save.
    SavePersonnelList(ws);
    EXPECT_EQ(personnel.rowCount(), 2);
}

TEST_F(ImportTest, TheWorkerWaitsWhileBatchesAreNotTaken)
{
    // 40,000 rows make ten batches; nobody takes them, so the worker hands
    // over kMaxBatchesInFlight and waits, and reads on as they are taken.
    QTemporaryDir dir;
    const QString path = dir.filePath("rows.xlsx");
    // constant_memory makes libxlsxwriter write each row out as it goes, so 40,000 rows need
    // little memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.toUtf8().constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(wb, nullptr);
    for (int r = 0; r < 40000; ++r)
        worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 0, r, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    std::atomic<bool> cancel{false};
    std::atomic<int> inFlight{0};
    std::atomic<int> handedOver{0};
    std::atomic<size_t> rows{0};
    // The worker reads the counter through &inFlight, and cancel is never set here.
    WorkbookReadWorker worker(path, &cancel, &inFlight);
    // DirectConnection runs the lambda on the reading thread as each batch is emitted, with no
    // event loop. The atomics let the test thread read the counts.
    QObject::connect(
        &worker, &WorkbookReadWorker::rowsRead, &worker,
        [&](const WorkbookRowBatch& batch, double) {
            rows += batch->size();
            ++handedOver;
        },
        Qt::DirectConnection);
    std::thread reading([&] { worker.run(); });
    // Polls for up to two seconds until the cap is reached, then waits 100 ms more so that any
    // extra batch would have time to show up.
    for (int i = 0; i < 200 && handedOver < kMaxBatchesInFlight; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(handedOver.load(), kMaxBatchesInFlight);
    // Setting the counter to zero is how the test takes every batch. The worker then reads on to
    // the end and returns, so join() does not hang.
    inFlight = 0;  // all taken
    reading.join();
    // All 40,000 rows arrive across the batches; none are lost while the worker waits.
    EXPECT_EQ(rows.load(), 40000u);
}

TEST_F(ImportTest, WorkerThreadImportAndCancel)
{
    // The window's way: a dialog, a worker thread, rows handed over in batches.
    ui.files = {FileDialogAnswer{test::testDataFile("import_month.xlsx"), 0}};
    ui.answers = {MessageAnswer::No};
    WorkbookImport import(ws, ImportTarget::Consumption, [this] { return SaveConsumptionList(ws); });
    QSignalSpy finished(&import, &WorkbookImport::importFinished);
    import.start();
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(import.succeeded());
    EXPECT_EQ(consumption.rowCount(), 3);
    // The dialog was asked once, to open a file, with the two Excel filters.
    ASSERT_EQ(ui.fileRequests.size(), 1u);
    EXPECT_EQ(ui.fileRequests[0].filter, "excel文件(*.xlsx)|*.xlsx|excel文件(*.xls)|*.xls");
    EXPECT_FALSE(ui.fileRequests[0].save);

    // Cancelled at once: nothing further added, no question, a log line.
    ui.messages.clear();
    ui.files = {FileDialogAnswer{test::testDataFile("import_month.xlsx"), 0}};
    import.start();
    import.cancel();
    // importFinished fires for a cancelled run too, so the spy now holds two signals.
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(import.succeeded());
    EXPECT_TRUE(ui.messages.isEmpty());
    EXPECT_TRUE(logged().last().startsWith("导入已取消")) << logged().last().toStdString();

    // A cancelled dialog empties the list and does nothing else.
    consumption.appendRow(std::vector<std::string>{"x"});
    const qsizetype lines = logged().size();
    import.start();
    // There is no wait here: importFinished is emitted before start() returns, which gives the spy
    // its third signal.
    ASSERT_EQ(finished.size(), 3);
    EXPECT_EQ(consumption.rowCount(), 0);
    // No log line is added.
    EXPECT_EQ(logged().size(), lines);
}

}  // namespace
