// vornicle-cli: the window's handlers without a window, for batch work,
// benchmarks and tests. Rows are printed as JSON Lines; errors go to standard
// error with exit status 1; a usage error exits with 2.
#include "cli_session.h"
#include "json_lines.h"

#include "base/platform.h"
#include "consumption/consumption_page.h"
#include "core/stored_change.h"
#include "core/data_directory.h"
#include "exchange/export_consumption.h"
#include "exchange/workbook_import.h"
#include "workbook/workbook_reader.h"
#include "personnel/personnel_page.h"
#include "store/server_location.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <map>

using namespace vornicle;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// --no-snapshot: a change runs even when no snapshot of the state before it
// can be taken.
bool noSnapshot = false;

const char* const kUsageText =
    "usage: vornicle-cli [--home DIR] [--database postgresql://...] COMMAND ...\n"
    "  init\n"
    "  read-workbook FILE\n"
    "  import-consumption FILE\n"
    "  import-personnel FILE\n"
    "  list consumption [all|matched|unmatched|duplicates|ambiguous]\n"
    "  list personnel [--number N]\n"
    "  mark-duplicates\n"
    "  match number|name|name-dept\n"
    "  clear consumption\n"
    "  export FILE [--view all|matched|unmatched|duplicates|ambiguous] [--encoding gb18030|utf-8]\n"
    "    (txt and csv are written in GB18030 unless --encoding utf-8 is given)\n"
    "  history\n"
    "  restore ID\n"
    "  summary\n"
    "A command that changes stored data refuses when no history snapshot can be\n"
    "taken, unless it is given --no-snapshot.\n"
    "--database (or VORNICLE_DATABASE) works on a PostgreSQL server instead of\n"
    "CBC.db; the logs stay in the data directory.\n";

int usage(const char* why = nullptr)
{
    if (why)
        std::fprintf(stderr, "vornicle-cli: %s\n", why);
    std::fputs(kUsageText, stderr);
    return kUsage;
}

void printList(const ReportList& list)
{
    JsonLinesWriter out(stdout);
    std::vector<std::string_view> cells;
    for (int64_t r = 0; r < list.rowCount(); ++r) {
        list.rowCells(r, cells);
        out.row(cells);
    }
}

int commandInit(const QString& home, const QStringList& args)
{
    if (!args.isEmpty())
        return usage("init takes no arguments");
    QDir().mkpath(home);
    std::string error;
    if (!CreateDatabaseIfMissing(DatabasePathIn(home).toUtf8().toStdString(), &error)) {
        std::fprintf(stderr, "vornicle-cli: 无法创建数据库：%s\n", error.c_str());
        return kFailed;
    }
    return kOk;
}

int viewIndex(const QString& name)
{
    static const std::map<QString, int> views = {{QStringLiteral("all"), 0}, {QStringLiteral("matched"), 1},
                                                 {QStringLiteral("unmatched"), 2}, {QStringLiteral("duplicates"), 3},
                                                 {QStringLiteral("ambiguous"), kAmbiguousView}};
    const auto it = views.find(name);
    return it == views.end() ? -1 : it->second;
}

int commandReadWorkbook(const QString&, const QStringList& args)
{
    if (args.size() != 1)
        return usage("read-workbook FILE");
    workbook::ReadError error;
    auto reader = workbook::WorkbookReader::open(QFile::encodeName(args[0]).toStdString(), error);
    if (reader) {
        JsonLinesWriter out(stdout);
        workbook::WorkbookRow row;
        while (reader->nextRow(row, error))
            out.row(row);
    }
    if (error) {
        std::fprintf(stderr, "vornicle-cli: 无法读取文件：%s，原因：%s\n", args[0].toUtf8().constData(),
                     error.text().c_str());
        return kFailed;
    }
    return kOk;
}

int commandImport(const QString& home, const QStringList& args, ImportTarget target)
{
    if (args.size() != 1)
        return usage(target == ImportTarget::Consumption ? "import-consumption FILE" : "import-personnel FILE");
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    if (!s.connect())
        return kFailed;
    // Nothing is asked here: the month is written while the file is read,
    // in the save's one transaction, and kept only when the whole file was.
    ConsumptionSave save(s.workspace);
    WorkbookImport import(s.workspace, target);
    import.saveWhileReading(&save);   // the consumption import only
    // "数据加载完成" is said only once the register is stored.
    s.ui.holdMessages = target == ImportTarget::Personnel;
    if (!import.runSynchronously(QFileInfo(args[0]).absoluteFilePath())) {
        s.ui.releaseHeld();
        return kFailed;
    }
    if (target == ImportTarget::Personnel) {
        // The save's own messages are printed as they come; what the
        // import said waits for the save to succeed.
        s.ui.holdMessages = false;
        if (!SavePersonnelList(s.workspace))
            return kFailed;
        s.ui.releaseHeld();
    }
    if (import.overlongCells() > 0)
        std::fprintf(stderr, "vornicle-cli: %s\n", OverlongCellsText(import.overlongCells()).toUtf8().constData());
    return kOk;
}

int commandExport(const QString& home, const QStringList& args)
{
    const char* const form = "export FILE [--view all|matched|unmatched|duplicates|ambiguous] [--encoding gb18030|utf-8]";
    if (args.isEmpty() || args.size() % 2 != 1)
        return usage(form);
    int view = -1;
    TextEncoding encoding = TextEncoding::Gb18030;
    bool viewGiven = false;
    bool encodingGiven = false;
    for (qsizetype i = 1; i < args.size(); i += 2) {
        const QString value = args[i + 1].toLower();
        if (args[i] == QLatin1String("--view") && !viewGiven && (view = viewIndex(args[i + 1])) >= 0) {
            viewGiven = true;
        } else if (args[i] == QLatin1String("--encoding") && !encodingGiven &&
                   (value == QLatin1String("utf-8") || value == QLatin1String("gb18030"))) {
            encodingGiven = true;
            encoding = value == QLatin1String("utf-8") ? TextEncoding::Utf8 : TextEncoding::Gb18030;
        } else {
            return usage(form);
        }
    }
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    if (!s.connect())
        return kFailed;
    // A table that cannot be read is never exported as an empty one.
    if (!(view < 0 ? RefreshConsumptionList(s.workspace) : ApplyConsumptionFilter(s.workspace, view)))
        return kFailed;
    return ExportConsumptionListTo(s.workspace, QFileInfo(args[0]).absoluteFilePath(), encoding) ? kOk : kFailed;
}

int commandList(const QString& home, const QStringList& args)
{
    if (args.isEmpty())
        return usage("list needs consumption or personnel");
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    if (args[0] == QLatin1String("consumption")) {
        if (args.size() > 2)
            return usage("too many arguments");
        int view = -1;
        if (args.size() == 2 && (view = viewIndex(args[1])) < 0)
            return usage("unknown view");
        if (!s.connect())
            return kFailed;
        if (!(view < 0 ? RefreshConsumptionList(s.workspace) : ApplyConsumptionFilter(s.workspace, view)))
            return kFailed;
        printList(s.consumptionList);
        return kOk;
    }
    if (args[0] == QLatin1String("personnel")) {
        QString number;
        bool search = false;
        if (args.size() == 3 && args[1] == QLatin1String("--number")) {
            number = args[2];
            search = true;
        } else if (args.size() != 1) {
            return usage("list personnel [--number N]");
        }
        if (!s.connect())
            return kFailed;
        if (!(search ? SearchPersonnelByNumber(s.workspace, number) : RefreshPersonnelList(s.workspace)))
            return kFailed;
        printList(s.personnelList);
        return kOk;
    }
    return usage("list needs consumption or personnel");
}

// Connects, runs one handler on the workspace, and reports its failure: the
// handler's own message (the window's message box) is on standard error
// already; otherwise the store's reason is printed.
int runOnStore(const QString& home, const char* failure, const std::function<bool(Workspace&)>& handler)
{
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    if (!s.connect())
        return kFailed;
    const qsizetype shown = s.ui.messages.size();
    if (!handler(s.workspace)) {
        if (s.ui.messages.size() == shown)
            std::fprintf(stderr, "vornicle-cli: %s：%s\n", failure, s.store.LastFailure().Text().c_str());
        return kFailed;
    }
    return kOk;
}

int commandMarkDuplicates(const QString& home, const QStringList& args)
{
    if (!args.isEmpty())
        return usage("mark-duplicates takes no arguments");
    return runOnStore(home, "更新语句有问题", [](Workspace& ws) { return MarkDuplicates(ws); });
}

int commandMatch(const QString& home, const QStringList& args)
{
    static const std::map<QString, int> choices = {
        {QStringLiteral("number"), 1}, {QStringLiteral("name"), 2}, {QStringLiteral("name-dept"), 3}};
    if (args.size() != 1 || !choices.count(args[0]))
        return usage("match number|name|name-dept");
    const int choice = choices.at(args[0]);
    return runOnStore(home, "更新语句有问题", [choice](Workspace& ws) { return RunMatch(ws, choice); });
}

int commandClear(const QString& home, const QStringList& args)
{
    if (args.size() != 1 || args[0] != QLatin1String("consumption"))
        return usage("clear consumption");
    return runOnStore(home, "消费记录删除失败", [](Workspace& ws) { return ClearConsumptionTable(ws); });
}

int commandSummary(const QString& home, const QStringList& args)
{
    if (!args.isEmpty())
        return usage("summary takes no arguments");
    return runOnStore(home, "无法汇总消费记录", [](Workspace& ws) {
        CheckSummary summary;
        if (!SummarizeConsumptionCheck(ws, summary))
            return false;
        JsonLinesWriter out(stdout);
        for (const auto& line : summary.Lines())
            out.row(line);
        return true;
    });
}

int commandHistory(const QString& home, const QStringList& args)
{
    if (!args.isEmpty())
        return usage("history takes no arguments");
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    // A server's history lies on the server.
    if (IsServerLocation(s.workspace.databasePath.toStdString()) && !s.connect())
        return kFailed;
    std::string out;
    for (const Snapshot& snapshot : HistoryOf(s.workspace)->List()) {
        out += '[' + std::to_string(snapshot.id) + ',';
        AppendJsonString(out, snapshot.time);
        out += ',';
        AppendJsonString(out, snapshot.action);
        // A count that could not be read is null, never 0.
        const auto count = [](const std::optional<int64_t>& n) { return n ? std::to_string(*n) : std::string("null"); };
        out += ',' + count(snapshot.consumptionRows) + ',' + count(snapshot.registerRows) + "]\n";
    }
    std::fputs(out.c_str(), stdout);
    return kOk;
}

int commandRestore(const QString& home, const QStringList& args)
{
    bool number = false;
    const qlonglong id = args.size() == 1 ? args[0].toLongLong(&number) : 0;
    if (!number || id <= 0)
        return usage("restore ID");
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    // A missing, damaged or foreign database is replaced too, so no
    // connection is required; one held by another program is not.
    if ((s.store.OnServer() || IsServerLocation(s.workspace.databasePath.toStdString()) ||
         QFileInfo(s.workspace.databasePath).isFile())
        && !s.connect()) {
        const StoreErrorKind kind = s.store.LastFailure().kind;
        if (kind != StoreErrorKind::Damaged && kind != StoreErrorKind::SchemaMismatch)
            return kFailed;
    }
    return RestoreSnapshot(s.workspace, id, {}) ? kOk : kFailed;
}

}  // namespace

int main(int argc, char** argv)
{
    vornicle::base::AskForLargeHeapPages(argv);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString home;
    // --home DIR and --database URL, in either order, before the command.
    while (!args.isEmpty() && (args[0] == QLatin1String("--home") || args[0] == QLatin1String("--database"))) {
        if (args.size() < 2)
            return usage(args[0] == QLatin1String("--home") ? "--home needs a directory"
                                                            : "--database needs a postgresql:// URL");
        if (args[0] == QLatin1String("--home")) {
            home = args[1];
        } else {
            if (!IsServerLocation(args[1].toStdString()))
                return usage("--database needs a postgresql:// URL");
            // The sessions of this process find it where the window does.
            qputenv("VORNICLE_DATABASE", args[1].toUtf8());
            // Read now: the process list no longer shows a password in it.
            const int at = argc - static_cast<int>(args.size()) + 1;
            if (at > 0 && at < argc && args[1].toLocal8Bit() == argv[at])
                vornicle::base::HideArgument(argv, at, ShownLocation(args[1].toStdString()));
        }
        args = args.mid(2);
    }
    if (args.isEmpty())
        return usage();
    home = ResolveDataDirectory(home);
    const QString command = args.takeFirst();
    static const QStringList changing = {QStringLiteral("import-consumption"), QStringLiteral("import-personnel"),
                                         QStringLiteral("mark-duplicates"), QStringLiteral("match"),
                                         QStringLiteral("clear"), QStringLiteral("restore")};
    if (args.removeAll(QStringLiteral("--no-snapshot")) > 0) {
        if (!changing.contains(command))
            return usage("--no-snapshot is for a command that changes stored data");
        noSnapshot = true;
    }

    using Command = std::function<int(const QString&, const QStringList&)>;
    const std::map<QString, Command> commands = {
        {QStringLiteral("init"), commandInit},
        {QStringLiteral("list"), commandList},
        {QStringLiteral("read-workbook"), commandReadWorkbook},
        {QStringLiteral("import-consumption"),
         [](const QString& h, const QStringList& a) { return commandImport(h, a, ImportTarget::Consumption); }},
        {QStringLiteral("import-personnel"),
         [](const QString& h, const QStringList& a) { return commandImport(h, a, ImportTarget::Personnel); }},
        {QStringLiteral("export"), commandExport},
        {QStringLiteral("mark-duplicates"), commandMarkDuplicates},
        {QStringLiteral("match"), commandMatch},
        {QStringLiteral("clear"), commandClear},
        {QStringLiteral("history"), commandHistory},
        {QStringLiteral("restore"), commandRestore},
        {QStringLiteral("summary"), commandSummary},
    };
    const auto it = commands.find(command);
    if (it == commands.end())
        return usage("unknown command");
    return it->second(home, args);
}
