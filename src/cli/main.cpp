// vornicle-cli: the window's handlers without a window, for batch work,
// benchmarks and tests. Rows are printed as JSON Lines; errors go to standard
// error, one line each in one form (CliLine), with exit status 1; a usage
// error exits with 2 and is followed by the usage of its command. --help
// prints the usage to standard output.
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
#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

using namespace vornicle;

namespace {

// Exit statuses: kOk for success, kFailed once a failure has been reported on standard error, and
// kUsage for a command line that cannot be run, which usageError follows with the command's usage.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// --no-snapshot: a change runs even when no snapshot of the state before it
// can be taken.
bool noSnapshot = false;

// The commands as the usage names them: each form (what follows the
// program's name) with what it does, in one line.
struct CommandForm {
    // The lookups compare against name. Two entries share "list", so printHelp and usageError
    // print every entry with a matching name, not just the first.
    const char* name;
    const char* form;
    const char* purpose;
};

// Help prints the forms in this order. main takes the first entry whose name matches, so for
// "list" it finds the consumption form, which is only used to check that the command exists.
const CommandForm kCommandForms[] = {
    {"init", "init", "创建数据库（CBC.db，或 --database 服务器上的表）；已有的数据库不动"},
    {"read-workbook", "read-workbook 文件", "读出工作簿第一个工作表的每一行（含标题行）的 A-G 列，不保存"},
    {"import-consumption", "import-consumption 文件", "导入消费数据：标题行以下的行替换数据库中的消费记录"},
    {"import-personnel", "import-personnel 文件", "导入人事资料，按编号并入：新编号添加，已有的编号更新"},
    {"list", "list consumption [all|matched|unmatched|duplicates|ambiguous]", "列出消费记录（全部或一个视图），每行11项"},
    {"list", "list personnel [--number 编号]", "列出人事资料（或一个编号的人），每行4项"},
    {"mark-duplicates", "mark-duplicates", "标记编号重复的消费记录；编号不再重复的，清除其标记"},
    {"match", "match number|name|name-dept", "按编号、姓名或姓名加部门从人事资料填入编号2、姓名2、部门2"},
    {"clear", "clear consumption", "删除数据库中的全部消费记录"},
    {"export", "export 文件 [--view 视图] [--encoding gb18030|utf-8]",
     "把消费记录导出为 txt、csv、xls 或 xlsx 文件（按扩展名）"},
    {"history", "history", "列出历史快照，最新的在前"},
    {"restore", "restore 快照号", "恢复一个历史快照（先为现在的数据保存一个快照）"},
    {"summary", "summary", "汇总条数和金额：全部、已匹配、未匹配、编号重复、对应多人，及已匹配记录的各部门"},
    {"help", "help [命令]", "显示本说明（或一个命令的用法）；也可用 --help、-h"},
};

// Shown on its own by usageError when the command is unknown or not given, and as the first line
// of the full help.
const char* const kSynopsis = "vornicle-cli [--home 目录] [--database postgresql://…] 命令 [参数…]";

const char* const kOptionsText =
    "命令前的选项：\n"
    "  --home 目录\n"
    "        数据目录：CBC.db 和每天的日志所在。不给时用环境变量 VORNICLE_HOME；再不然，\n"
    "        安装的程序用 $XDG_DATA_HOME/vornicle（默认 ~/.local/share/vornicle），\n"
    "        构建目录里的程序用它所在的目录\n"
    "  --database postgresql://用户@主机/数据库\n"
    "        使用 PostgreSQL 服务器上的数据库而不是 CBC.db（也可用环境变量\n"
    "        VORNICLE_DATABASE）；日志仍写在数据目录\n"
    "\n"
    "命令后的选项：\n"
    "  --no-snapshot\n"
    "        改动数据的命令在无法保存历史快照时照样执行（不加时拒绝执行，退出状态 1）\n"
    "  --view all|matched|unmatched|duplicates|ambiguous\n"
    "        export 导出的视图：全部、已匹配、未匹配、编号重复、对应多人（不给时导出全部）\n"
    "  --encoding gb18030|utf-8\n"
    "        export 写 txt、csv 文件所用的编码，默认 gb18030\n"
    "  --number 编号\n"
    "        list personnel 只列出这个编号的人\n"
    "\n"
    "输出：\n"
    "  列出的每一行是一个 JSON 数组（UTF-8）。出错时在标准错误输出一行\n"
    "  “vornicle-cli: 原因：路径或细节”，退出状态 1；用法错误时退出状态 2。\n";

// With no name, builds the whole text: synopsis, introduction, every command form, then the
// options. With a name, builds only that name's forms, so "help list" shows both list forms. The
// text goes to standard output, because asking for help is not an error.
void printHelp(const char* only = nullptr)
{
    std::string text;
    if (!only) {
        text += std::string("用法：") + kSynopsis + "\n      vornicle-cli --help\n\n";
        text += "食堂消费核对（Vornicle）的命令行工具：不开窗口，做窗口里的同样工作。\n\n命令：\n";
    }
    // Without a filter, every form is included. Otherwise the names are compared byte for byte,
    // which is safe because every name in the table is ASCII.
    for (const CommandForm& c : kCommandForms) {
        if (!only || std::strcmp(c.name, only) == 0)
            text += std::string("  ") + c.form + "\n        " + c.purpose + "\n";
    }
    if (!only)
        text += std::string("\n") + kOptionsText;
    std::fputs(text.c_str(), stdout);
}

// A usage error: the reason, then the usage line of the command (of every
// command when it is not known), exit status 2.
int usageError(const QString& why, const char* command = nullptr)
{
    // The reason comes first, as a CliLine, and then one or more usage lines. Everything goes to
    // standard error, so standard output holds only rows.
    PrintCliLine(why);
    bool known = false;
    // The loop does not stop at the first match. For "list", both usage lines are printed.
    for (const CommandForm& c : kCommandForms) {
        if (command && std::strcmp(c.name, command) == 0) {
            std::fprintf(stderr, "用法：vornicle-cli %s\n", c.form);
            known = true;
        }
    }
    // Covers a null command as well as a name that is not in the table. Both fall back to the
    // synopsis and point to --help.
    if (!known)
        std::fprintf(stderr, "用法：%s（vornicle-cli --help 列出全部命令）\n", kSynopsis);
    return kUsage;
}

// A word of a command line as a POSIX shell reads it back.
QString shellWord(const QString& word)
{
    // A word is returned unquoted only if it has at least one character and none of them is
    // whitespace, a quote, a backslash or a shell metacharacter. An empty word fails the "+" and
    // becomes ''.
    static const QRegularExpression plain(QStringLiteral("^[^\\s'\"\\\\$`!*?#&;|<>(){}\\[\\]~]+$"));
    if (plain.match(word).hasMatch())
        return word;
    // The word is wrapped in single quotes, and each embedded quote becomes '\'' (close, escaped
    // quote, reopen). For example, it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(word).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

int noArguments(const char* command)
{
    return usageError(QStringLiteral("%1 不带参数").arg(QLatin1String(command)), command);
}

QString extraArguments(const QStringList& extra)
{
    return QStringLiteral("多余的参数：") + extra.join(QLatin1Char(' '));
}

// A command of one FILE argument.
int fileArgumentError(const char* command, const QStringList& args)
{
    // Called only when the argument count is not 1. With no arguments the file is missing. With
    // two or more, everything after the first is reported as extra; for example, "a b c" reports
    // "b c".
    return usageError(args.isEmpty() ? QStringLiteral("缺少文件") : extraArguments(args.mid(1)), command);
}

// One JSON array per row. The cells vector is reused across rows, so rowCells refills it each time
// instead of it being allocated per row.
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
        return noArguments("init");
    // Creates the data directory, including its parents, before the database is created inside it.
    // The result of mkpath is not checked here.
    QDir().mkpath(home);
    std::string error;
    const QString database = DatabasePathIn(home);
    if (!CreateDatabaseIfMissing(database.toUtf8().toStdString(), &error)) {
        // The database once, last: the store's reason may begin with it.
        const QString shown = QString::fromStdString(ShownLocation(database.toStdString()));
        QString reason = QString::fromStdString(error);
        // Some store reasons start with the database's shown location and a full-width colon. The
        // prefix is removed so the location appears only once, on the first line. For a reason
        // "X：locked" with shown "X", the reason becomes "locked" (the colon is one QChar, hence
        // +1).
        if (reason.startsWith(shown + QStringLiteral("：")))
            reason = reason.mid(shown.size() + 1);
        PrintCliLine(QStringLiteral("无法创建数据库：%1\n原因：%2").arg(shown, reason));
        return kFailed;
    }
    return kOk;
}

int viewIndex(const QString& name)
{
    // The names are matched case-sensitively and map to the filter indices. The fifth view uses
    // kAmbiguousView instead of 4.
    static const std::map<QString, int> views = {{QStringLiteral("all"), 0}, {QStringLiteral("matched"), 1},
                                                 {QStringLiteral("unmatched"), 2}, {QStringLiteral("duplicates"), 3},
                                                 {QStringLiteral("ambiguous"), kAmbiguousView}};
    const auto it = views.find(name);
    // An unknown name gives -1, which both callers turn into a usage error. -1 also stands for "no
    // view given" in commandExport and commandList.
    return it == views.end() ? -1 : it->second;
}

int commandReadWorkbook(const QString&, const QStringList& args)
{
    // The file is read without a session, so the data directory is never used and no database is
    // needed.
    if (args.size() != 1)
        return fileArgumentError("read-workbook", args);
    workbook::ReadError error;
    auto reader = workbook::WorkbookReader::open(args[0].toStdString(), error);
    if (reader) {
        JsonLinesWriter out(stdout);
        workbook::WorkbookRow row;
        // Rows are printed as they are read. If reading stops with an error, the rows already
        // written stay on standard output and the error follows on standard error.
        while (reader->nextRow(row, error))
            out.row(row);
    }
    // Checked after the loop, so one message covers both a file that would not open and a read
    // that failed partway through.
    if (error) {
        // As the import says it.
        PrintCliLine(QStringLiteral("无法读取文件：%1\n原因：%2")
                         .arg(QDir::toNativeSeparators(QFileInfo(args[0]).absoluteFilePath()),
                              QString::fromStdString(error.text())));
        return kFailed;
    }
    return kOk;
}

int commandImport(const QString& home, const QStringList& args, ImportTarget target)
{
    if (args.size() != 1)
        return fileArgumentError(target == ImportTarget::Consumption ? "import-consumption" : "import-personnel", args);
    // The session is built only after the argument count is checked, so a usage error never
    // touches the store.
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
        // On failure, the held messages are printed anyway, because they explain the failure.
        s.ui.releaseHeld();
        return kFailed;
    }
    if (target == ImportTarget::Personnel) {
        // The save's own messages are printed as they come; what the
        // import said waits for the save to succeed.
        s.ui.holdMessages = false;
        // If the save fails, the held import messages are not released. Only the save's own
        // messages, printed as they come, explain the failure.
        if (!SavePersonnelList(s.workspace))
            return kFailed;
        s.ui.releaseHeld();
    }
    // Too-long cells are reported after a successful import, but the exit status is still 0.
    if (import.overlongCells() > 0)
        PrintCliLine(OverlongCellsText(import.overlongCells()));
    return kOk;
}

int commandExport(const QString& home, const QStringList& args)
{
    // The file must come first. The options are then read as name and value pairs from the second
    // argument on.
    if (args.isEmpty())
        return usageError(QStringLiteral("缺少要导出到的文件"), "export");
    int view = -1;
    TextEncoding encoding = TextEncoding::Gb18030;
    bool viewGiven = false;
    bool encodingGiven = false;
    for (qsizetype i = 1; i < args.size(); i += 2) {
        const QString& option = args[i];
        const bool isView = option == QLatin1String("--view");
        if (!isView && option != QLatin1String("--encoding"))
            return usageError(QStringLiteral("export 没有这个选项：") + option, "export");
        // The value would be past the end, as in "export f --view".
        if (i + 1 == args.size())
            return usageError(option + QStringLiteral(" 后面缺少值"), "export");
        // A repeated option is a usage error, not a silent override.
        if (isView ? viewGiven : encodingGiven)
            return usageError(option + QStringLiteral(" 只能给一次"), "export");
        // The encoding is compared lowercased, so "UTF-8" is accepted. The view name is checked
        // with its original case by viewIndex.
        const QString value = args[i + 1].toLower();
        if (isView) {
            if ((view = viewIndex(args[i + 1])) < 0)
                return usageError(QStringLiteral("没有这个视图：") + args[i + 1], "export");
            viewGiven = true;
        } else {
            if (value != QLatin1String("utf-8") && value != QLatin1String("gb18030"))
                return usageError(QStringLiteral("--encoding 只能是 gb18030 或 utf-8：") + args[i + 1], "export");
            encodingGiven = true;
            encoding = value == QLatin1String("utf-8") ? TextEncoding::Utf8 : TextEncoding::Gb18030;
        }
    }
    // The session is made only after every option has been checked.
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
    const QString which = QStringLiteral("list 后面要跟 consumption 或 personnel");
    if (args.isEmpty())
        return usageError(which, "list");
    // The session is made before the arguments are checked, but connect is called only after they
    // are valid.
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    if (args[0] == QLatin1String("consumption")) {
        // "list consumption" takes at most one view name. Anything after it is reported as extra.
        if (args.size() > 2)
            return usageError(extraArguments(args.mid(2)), "list");
        int view = -1;
        if (args.size() == 2 && (view = viewIndex(args[1])) < 0)
            return usageError(QStringLiteral("没有这个视图：") + args[1], "list");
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
        // Only two personnel forms are accepted: "personnel" alone, or "personnel --number N" with
        // exactly one number.
        if (args.size() == 3 && args[1] == QLatin1String("--number")) {
            number = args[2];
            search = true;
        } else if (args.size() != 1) {
            // Reached with two or more arguments that are not the --number form. If the second
            // argument is not --number, it is an unknown option. Otherwise two arguments mean the
            // number is missing, and four or more mean the arguments from the fourth on are extra.
            if (args[1] != QLatin1String("--number"))
                return usageError(QStringLiteral("list personnel 没有这个选项：") + args[1], "list");
            return usageError(args.size() == 2 ? QStringLiteral("--number 后面缺少编号") : extraArguments(args.mid(3)),
                              "list");
        }
        if (!s.connect())
            return kFailed;
        if (!(search ? SearchPersonnelByNumber(s.workspace, number) : RefreshPersonnelList(s.workspace)))
            return kFailed;
        printList(s.personnelList);
        return kOk;
    }
    // Neither consumption nor personnel. The bad word is appended to the same reason.
    return usageError(which + QStringLiteral("：") + args[0], "list");
}

// Connects, runs one handler on the workspace, and reports its failure: the
// handler's own message (the window's message box) is on standard error
// already; otherwise the store's reason is printed.
int runOnStore(const QString& home, const char* failure, const std::function<bool(Workspace&)>& handler)
{
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    if (!s.connect())
        return kFailed;
    // Counts the messages shown before the handler runs. If the count is unchanged after a
    // failure, the handler said nothing, and only then is the store's last failure printed, so one
    // failure is never reported twice.
    const qsizetype shown = s.ui.messages.size();
    if (!handler(s.workspace)) {
        if (s.ui.messages.size() == shown)
            PrintCliLine(QStringLiteral("%1：%2").arg(QString::fromUtf8(failure),
                                                     QString::fromStdString(s.store.LastFailure().Text())));
        return kFailed;
    }
    return kOk;
}

int commandMarkDuplicates(const QString& home, const QStringList& args)
{
    if (!args.isEmpty())
        return noArguments("mark-duplicates");
    // The failure text is used only when MarkDuplicates fails without a message of its own.
    return runOnStore(home, "更新语句有问题", [](Workspace& ws) { return MarkDuplicates(ws); });
}

int commandMatch(const QString& home, const QStringList& args)
{
    // The names map to the choice numbers 1 to 3 that RunMatch receives.
    static const std::map<QString, int> choices = {
        {QStringLiteral("number"), 1}, {QStringLiteral("name"), 2}, {QStringLiteral("name-dept"), 3}};
    if (args.size() != 1)
        return usageError(args.isEmpty() ? QStringLiteral("缺少核对方式") : extraArguments(args.mid(1)), "match");
    if (!choices.count(args[0]))
        return usageError(QStringLiteral("没有这种核对方式：") + args[0], "match");
    const int choice = choices.at(args[0]);
    return runOnStore(home, "更新语句有问题", [choice](Workspace& ws) { return RunMatch(ws, choice); });
}

int commandClear(const QString& home, const QStringList& args)
{
    if (args.size() > 1)
        return usageError(extraArguments(args.mid(1)), "clear");
    // Either a missing argument or any word other than "consumption" is a usage error, and the
    // word is echoed when there is one.
    if (args.isEmpty() || args[0] != QLatin1String("consumption"))
        return usageError(QStringLiteral("只能清空 consumption（消费记录）")
                              + (args.isEmpty() ? QString() : QStringLiteral("：") + args[0]),
                          "clear");
    return runOnStore(home, "消费记录删除失败", [](Workspace& ws) { return ClearConsumptionTable(ws); });
}

int commandSummary(const QString& home, const QStringList& args)
{
    if (!args.isEmpty())
        return noArguments("summary");
    // The summary is printed only when the whole summary was computed. A failed summary prints no
    // rows, and the store's reason follows if the handler showed none.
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
        return noArguments("history");
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    // A server's history lies on the server.
    if (IsServerLocation(s.workspace.databasePath.toStdString()) && !s.connect())
        return kFailed;
    const std::unique_ptr<ChangeHistory> history = HistoryOf(s.workspace);
    const std::vector<Snapshot> snapshots = history->List();
    // Without CBC.db there is no history to show either, unless snapshots
    // outlived it: then they are listed, to be restored, and the missing
    // database is named all the same. A damaged one keeps its history
    // readable without a word.
    if (!s.store.OnServer() && !history->HasDatabase() && !s.connect() && snapshots.empty())
        return kFailed;
    std::string out;
    for (const Snapshot& snapshot : snapshots) {
        // Each line has the form [id,"time","action",consumption rows,register rows]. The time and
        // action are escaped as JSON strings.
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
    // The number is parsed only when there is exactly one argument. "0", "-3" and "abc" all leave
    // the command unrunnable; extra arguments are reported before a bad number.
    const qlonglong id = args.size() == 1 ? args[0].toLongLong(&number) : 0;
    if (args.size() > 1)
        return usageError(extraArguments(args.mid(1)), "restore");
    if (!number || id <= 0)
        return usageError(args.isEmpty() ? QStringLiteral("缺少快照号") : QStringLiteral("快照号应为正整数：") + args[0],
                          "restore");
    CliSession s(home, noSnapshot ? WithoutSnapshot::GoOn : WithoutSnapshot::Refuse);
    // A missing, damaged or foreign database is replaced too, so no
    // connection is required; one held by another program is not.
    if ((s.store.OnServer() || IsServerLocation(s.workspace.databasePath.toStdString()) ||
         QFileInfo(s.workspace.databasePath).isFile())
        && !s.connect()) {
        const StoreErrorKind kind = s.store.LastFailure().kind;
        // A damaged database or one with the wrong schema is still restored over, because the
        // restore replaces it. Any other connection failure stops here with status 1.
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
    // Drops the program's name. args is consumed from the front as options and the command are
    // taken.
    QStringList args = app.arguments().mid(1);
    QString home;
    // The options as given, for the command that makes the database.
    QString locationOptions;
    // --home DIR and --database URL, in either order, before the command.
    while (!args.isEmpty() && (args[0] == QLatin1String("--home") || args[0] == QLatin1String("--database"))) {
        const bool isHome = args[0] == QLatin1String("--home");
        if (args.size() < 2)
            return usageError(isHome ? QStringLiteral("--home 后面缺少数据目录")
                                     : QStringLiteral("--database 后面缺少 postgresql:// 地址"));
        if (isHome) {
            home = args[1];
            // The location options are collected again as shell words, so that the suggested init
            // command can be pasted back as it stands.
            locationOptions += QStringLiteral(" --home ") + shellWord(home);
        } else {
            // A value refused is not repeated: it may hold a password.
            if (!IsServerLocation(args[1].toStdString()))
                return usageError(QStringLiteral("--database 只接受 postgresql:// 地址"));
            // The sessions of this process find it where the window does.
            qputenv("VORNICLE_DATABASE", args[1].toUtf8());
            // Only the shown form of the address is recorded, never the argument itself.
            locationOptions +=
                QStringLiteral(" --database ") + shellWord(QString::fromStdString(ShownLocation(args[1].toStdString())));
            // Read now: the process list no longer shows a password in it.
            const int at = argc - static_cast<int>(args.size()) + 1;
            // argv[at] is rewritten only if it still holds this value, which guards against argv
            // and the argument list falling out of step.
            if (at > 0 && at < argc && args[1].toLocal8Bit() == argv[at])
                vornicle::base::HideArgument(argv, at, ShownLocation(args[1].toStdString()));
        }
        args = args.mid(2);
    }
    if (args.isEmpty())
        return usageError(QStringLiteral("缺少命令"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("help") || command == QLatin1String("--help") || command == QLatin1String("-h")) {
        // Help takes at most one command name.
        if (args.size() > 1)
            return usageError(extraArguments(args.mid(1)), "help");
        if (args.isEmpty()) {
            printHelp();
            return kOk;
        }
        const QByteArray name = args[0].toUtf8();
        for (const CommandForm& c : kCommandForms) {
            if (name == c.name) {
                printHelp(c.name);
                return kOk;
            }
        }
        return usageError(QStringLiteral("没有这个命令：") + args[0], "help");
    }
    // The command must be in the table before the data directory is resolved, so help and unknown
    // commands never resolve it.
    const CommandForm* known = nullptr;
    for (const CommandForm& c : kCommandForms)
        if (!known && command == QLatin1String(c.name))
            known = &c;
    if (!known)
        return usageError(QStringLiteral("没有这个命令：") + command);
    home = ResolveDataDirectory(home);
    // Set before any session is made. It names init with the same --home and --database options
    // that were given.
    CliSession::initCommand = QStringLiteral("vornicle-cli") + locationOptions + QStringLiteral(" init");
    static const QStringList changing = {QStringLiteral("import-consumption"), QStringLiteral("import-personnel"),
                                         QStringLiteral("mark-duplicates"), QStringLiteral("match"),
                                         QStringLiteral("clear"), QStringLiteral("restore")};
    // --no-snapshot may appear anywhere after the command. Every copy is removed, so the handlers
    // never see it. Commands that do not change data reject it.
    if (args.removeAll(QStringLiteral("--no-snapshot")) > 0) {
        if (!changing.contains(command))
            return usageError(QStringLiteral("--no-snapshot 只用于改动数据的命令：%1 不改动数据").arg(command),
                              known->name);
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
    // Every name in kCommandForms except "help" is a key here, and help has already returned, so
    // at() always finds the command.
    return commands.at(command)(home, args);
}
