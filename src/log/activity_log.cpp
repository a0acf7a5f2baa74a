#include "log/activity_log.h"

#include "base/set_error.h"
#include "base/system_error.h"
#include "log/control_text.h"
#include "log/log_file.h"
#include "log/time_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace vornicle {

// ---- list ----------------------------------------------------------------

LogListModel::LogListModel(QObject* parent) : QAbstractListModel(parent) {}

int LogListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= lines_.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return lines_[index.row()];
    return QVariant();
}

void LogListModel::appendLines(const QStringList& lines, qsizetype skippedBefore)
{
    if (skippedBefore == 0 && lines.size() <= 1) {
        for (const QString& line : lines)
            appendLine(line);
        return;
    }
    // The same rule as line by line (emptied before an append when it holds
    // more than 1000 lines), announced once.
    beginResetModel();
    // Lines skipped by the caller are never shown: whatever survives the
    // rule is among the last 1001 lines.
    for (qsizetype i = 0; i < skippedBefore; ++i) {
        if (lines_.size() > 1000)
            lines_.clear();
        lines_.append(QString());
    }
    for (const QString& line : lines) {
        if (lines_.size() > 1000)
            lines_.clear();
        lines_.append(line);
    }
    endResetModel();
    emit newestLineChanged(static_cast<int>(lines_.size()) - 1);
}

void LogListModel::appendLine(const QString& line)
{
    if (lines_.size() > 1000) {
        beginResetModel();
        lines_.clear();
        endResetModel();
    }
    const int row = static_cast<int>(lines_.size());
    beginInsertRows(QModelIndex(), row, row);
    lines_.append(line);
    endInsertRows();
    emit newestLineChanged(row);
}

// ---- files ---------------------------------------------------------------

namespace {

// Every rewrite of a log file in the process goes through this lock, so that
// two inserts never interleave.
std::mutex& fileMutex()
{
    static std::mutex m;
    return m;
}

std::mutex& directoryMutex()
{
    static std::mutex m;
    return m;
}

QString& directorySlot()
{
    static QString directory;
    return directory;
}

// Lines held back beyond this many bytes are written at once.
constexpr qint64 kMaxPendingBytes = 64 << 20;

}  // namespace

bool PrependToFile(const QString& fileName, const QByteArray& bytes, int* error, QString* failedFile)
{
    int e = 0;
    std::string failed;
    {
        // Threads of this process queue here rather than poll the lock.
        std::lock_guard lock(fileMutex());
        e = PrependBytesToFile(fileName.toStdString(), std::string_view(bytes.constData(), bytes.size()),
                               kLogLockTimeoutMs, &failed);
    }
    base::SetError(error, e);
    if (failedFile != nullptr)
        *failedFile = failed.empty() ? fileName : QFile::decodeName(QByteArray::fromStdString(failed));
    return e == 0;
}

void SetLogDirectory(const QString& directory)
{
    std::lock_guard lock(directoryMutex());
    directorySlot() = directory;
}

QString LogDirectory()
{
    {
        std::lock_guard lock(directoryMutex());
        if (!directorySlot().isEmpty())
            return directorySlot();
    }
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QStringLiteral(".");
}

QByteArray LogFileLine(double time, const QString& message)
{
    return (DateTimeToText(time) + QStringLiteral("   ") + EscapeControlCharacters(message)).toUtf8() + "\r\n";
}

bool AppendLogLines(const QList<QByteArray>& lines, const QString& fileName, int* error, QString* failedFile)
{
    const QString file = fileName.isEmpty() ? LogDirectory() + QStringLiteral("/运行日志.txt") : fileName;
    qsizetype size = 0;
    for (const QByteArray& line : lines)
        size += line.size();
    QByteArray block;
    block.reserve(size);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        block += *it;
    return PrependToFile(file, block, error, failedFile);
}

void AppendLogLine(const QString& message, const QString& fileName)
{
    AppendLogLines({LogFileLine(CurrentTime(), message)}, fileName);
}

// ---- the log -------------------------------------------------------------

namespace {

// A run of lines for one file, oldest first.
struct Batch {
    QString file;
    QList<QByteArray> lines;
};

}  // namespace

struct ActivityLog::Impl {
    QString directory;
    std::unique_ptr<LogListModel> model;

    // Guards what follows up to writeMutex.
    std::mutex pendingMutex;
    std::condition_variable wake;  // for the writer: lines, a new day, stopping
    std::deque<Batch> batches;
    qint64 pendingBytes = 0;
    QElapsedTimer sinceFlush;  // since the last batch was taken
    int minimumIntervalMs = kDefaultFlushIntervalMs;
    int intervalMs = kDefaultFlushIntervalMs;
    bool stopping = false;

    // Held while batches are taken and written, so that they land in order.
    // Also guards what follows up to the writer.
    std::mutex writeMutex;
    // Files whose last write failed, with the errno told to the operator.
    std::map<QString, int> failingFiles;
    std::function<void(const QString&)> failureHandler;
    std::atomic<qint64> rewrites{0};

    // Writes held-back lines in the background, at most once per interval
    // unless a new day's file or the memory bound asks for it at once.
    std::thread writer;

    void deliverListLines(const QStringList& lines, qsizetype skipped)
    {
        LogListModel* m = model.get();
        if (QThread::currentThread() == m->thread())
            m->appendLines(lines, skipped);
        else
            QMetaObject::invokeMethod(m, [m, lines, skipped] { m->appendLines(lines, skipped); }, Qt::QueuedConnection);
    }

    // A file that cannot be written loses its lines and keeps its content;
    // the log goes on. The operator is told once for each file and reason,
    // until it can be written again.
    // `file` the log file, `failed` the file the write failed on (the log
    // file, its temporary or the folder's lock file), which is named.
    void reportFailure(const QString& file, const QString& failed, int error)
    {
        auto [it, fresh] = failingFiles.try_emplace(file, error);
        if (!fresh && it->second == error)
            return;
        it->second = error;
        const QString text =
            QStringLiteral("无法写入日志文件：%1，原因：%2")
                .arg(EscapeControlCharacters(failed.isEmpty() ? file : failed),
                     QString::fromStdString(base::SystemErrorText(error, base::Access::Write)));
        deliverListLines({FormatTime(CurrentTime(), 1, 0) + QStringLiteral(":") + text}, 0);
        if (failureHandler)
            failureHandler(text);
    }

    bool urgent() const { return batches.size() > 1 || pendingBytes >= kMaxPendingBytes; }

    void runWriter()
    {
        std::unique_lock lock(pendingMutex);
        while (!stopping) {
            if (batches.empty()) {
                wake.wait(lock);
                continue;
            }
            const qint64 wait = intervalMs - sinceFlush.elapsed();
            if (wait > 0 && !urgent()) {
                wake.wait_for(lock, std::chrono::milliseconds(wait));
                continue;
            }
            lock.unlock();
            flush();
            lock.lock();
        }
    }

    void flush()
    {
        std::lock_guard writeLock(writeMutex);
        std::deque<Batch> taken;
        {
            std::lock_guard lock(pendingMutex);
            taken.swap(batches);
            pendingBytes = 0;
            sinceFlush.restart();
        }
        if (taken.empty())
            return;
        QElapsedTimer cost;
        cost.start();
        for (const Batch& batch : taken) {
            int error = 0;
            QString failed;
            if (AppendLogLines(batch.lines, batch.file, &error, &failed)) {
                ++rewrites;
                failingFiles.erase(batch.file);
            } else {
                reportFailure(batch.file, failed, error);
            }
        }
        // Rewrites take at most about a tenth of the time.
        const qint64 spent = cost.elapsed();
        std::lock_guard lock(pendingMutex);
        intervalMs = static_cast<int>(std::clamp<qint64>(9 * spent, minimumIntervalMs, 60'000));
    }
};

ActivityLog::ActivityLog(const QString& directory) : impl_(std::make_unique<Impl>())
{
    impl_->directory = directory;
    impl_->model = std::make_unique<LogListModel>();
    impl_->sinceFlush.start();
    SetLogDirectory(directory);
    impl_->writer = std::thread([impl = impl_.get()] { impl->runWriter(); });
}

ActivityLog::~ActivityLog()
{
    {
        std::lock_guard lock(impl_->pendingMutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->writer.join();
    impl_->flush();
}

namespace {

// The time texts change once a second at most, and an import logs a line per
// row: each thread keeps the last text of each kind with the time (and the
// clock style) it is for.
template <typename T>
struct Cached {
    double time = -1.0e300;
    int style = -1;
    T value;

    template <typename Make>
    const T& get(double t, int s, Make make)
    {
        if (t != time || s != style) {
            value = make(t);
            time = t;
            style = s;
        }
        return value;
    }
};

}  // namespace

void ActivityLog::WriteLog(const QString& message)
{
    WriteLogLines(QStringList{message});
}

namespace {

// Whether a UTF-8 text is shown as it is: well-formed, read back the same
// through UTF-16 (no byte order mark first, no noncharacter) and free of
// the characters EscapeControlCharacters escapes.
bool plainUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    if (text.starts_with("\xEF\xBB\xBF"))
        return false;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7f)
                return false;
            ++p;
            continue;
        }
        int n = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c < 0xC2) {
            return false;
        } else if (c < 0xE0) {
            n = 2;
            lo = c == 0xC2 ? 0xA0 : 0x80;  // C1 controls
        } else if (c < 0xF0) {
            n = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;  // surrogates
        } else if (c < 0xF5) {
            n = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (end - p < n || p[1] < lo || p[1] > hi)
            return false;
        for (int k = 2; k < n; ++k)
            if ((p[k] & 0xC0) != 0x80)
                return false;
        if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9))
            return false;  // line and paragraph separators
        if (n == 3 && c == 0xEF && ((p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) || (p[1] == 0xBF && p[2] >= 0xBE)))
            return false;  // noncharacters U+FDD0..U+FDEF, U+FFFE, U+FFFF
        if (n == 4 && (p[1] & 0x0F) == 0x0F && p[2] == 0xBF && p[3] >= 0xBE)
            return false;  // noncharacters at the end of a plane
        p += n;
    }
    return true;
}

}  // namespace

void ActivityLog::WriteLogLines(const QStringList& messages)
{
    writeLines(messages.size(), [&messages](qsizetype i, bool, QString& text, std::string_view&) {
        text = EscapeControlCharacters(messages[i]);
        return false;
    });
}

void ActivityLog::WriteLogLinesUtf8(std::span<const std::string_view> messages)
{
    writeLines(static_cast<qsizetype>(messages.size()),
               [&messages](qsizetype i, bool listed, QString& text, std::string_view& utf8) {
                   const std::string_view m = messages[static_cast<size_t>(i)];
                   if (plainUtf8(m)) {
                       utf8 = m;
                       if (listed)
                           text = QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size()));
                       return true;
                   }
                   text = EscapeControlCharacters(QString::fromUtf8(m.data(), static_cast<qsizetype>(m.size())));
                   return false;
               });
}

void ActivityLog::writeLines(qsizetype count,
                             const std::function<bool(qsizetype, bool, QString&, std::string_view&)>& next)
{
    if (count == 0)
        return;
    thread_local Cached<QString> listStamp;
    thread_local Cached<QString> dayName;
    thread_local Cached<QByteArray> fileStamp;

    // Only the last 1001 lines of a batch can still be in the list after it.
    const qsizetype skipped = std::max<qsizetype>(0, count - 1001);
    QStringList listLines;
    listLines.reserve(count - skipped);
    struct FileLine {
        QString day;
        QByteArray line;
    };
    std::vector<FileLine> fileLines;
    fileLines.reserve(static_cast<size_t>(count));
    QString message;
    std::string_view utf8;
    for (qsizetype i = 0; i < count; ++i) {
        message.clear();
        const bool plain = next(i, i >= skipped, message, utf8);
        // Each text reads the clock itself.
        if (i >= skipped)
            listLines.append(listStamp.get(CurrentTime(), LocaleUses24Hour(),
                                           [](double t) { return FormatTime(t, 1, 0); })
                             + QStringLiteral(":") + message);
        const QString& day = dayName.get(CurrentTime(), 0, [](double t) { return FormatTime(t, 0, 1); });
        const QByteArray& stamp = fileStamp.get(CurrentTime(), 0, [](double t) {
            return (DateTimeToText(t) + QStringLiteral("   ")).toUtf8();
        });
        // One allocation per line: the stamp, the text, the line end.
        QByteArray line;
        if (plain) {
            line.reserve(stamp.size() + static_cast<qsizetype>(utf8.size()) + 2);
            line.append(stamp).append(utf8.data(), static_cast<qsizetype>(utf8.size())).append("\r\n", 2);
        } else {
            const QByteArray text = message.toUtf8();
            line.reserve(stamp.size() + text.size() + 2);
            line.append(stamp).append(text).append("\r\n", 2);
        }
        fileLines.push_back(FileLine{day, std::move(line)});
    }
    impl_->deliverListLines(listLines, skipped);

    bool notify = false;
    {
        std::lock_guard lock(impl_->pendingMutex);
        auto& batches = impl_->batches;
        notify = batches.empty();
        QString day;
        QString file;
        for (FileLine& f : fileLines) {
            if (f.day != day) {
                day = f.day;
                file = impl_->directory + QStringLiteral("/") + day + QStringLiteral("login.txt");
            }
            // A new day's file (a second batch) ends the batch of the day before.
            if (batches.empty() || batches.back().file != file)
                batches.push_back(Batch{file, {}});
            impl_->pendingBytes += f.line.size();
            batches.back().lines.append(std::move(f.line));
        }
        notify = notify || impl_->urgent();
    }
    if (notify)
        impl_->wake.notify_one();
}

void ActivityLog::Flush()
{
    impl_->flush();
}

void ActivityLog::SetMinimumFlushInterval(int milliseconds)
{
    std::lock_guard lock(impl_->pendingMutex);
    impl_->minimumIntervalMs = std::max(0, milliseconds);
    impl_->intervalMs = impl_->minimumIntervalMs;
    impl_->wake.notify_one();
}

void ActivityLog::SetFileFailureHandler(std::function<void(const QString&)> handler)
{
    std::lock_guard lock(impl_->writeMutex);
    impl_->failureHandler = std::move(handler);
}

qint64 ActivityLog::FileRewrites() const
{
    return impl_->rewrites.load();
}

LogListModel* ActivityLog::ListModel() const
{
    return impl_->model.get();
}

}  // namespace vornicle
