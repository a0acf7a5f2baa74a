#pragma once
// The activity log: every handler reports through WriteLog. A line goes to
// the log list (shown by the window's 列表框1) and to the top of the day's
// log file in the data directory.
#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace vornicle {

// The lines of the log list. Emptied before an append when it holds more than
// 1000 lines. Lives on the UI thread.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LogListModel(QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const QStringList& lines() const { return lines_; }
    // Call on the model's thread.
    void appendLine(const QString& line);
    // Many lines in order, by the same rule, announced once. skippedBefore
    // lines came before them that the rule is sure to remove again.
    void appendLines(const QStringList& lines, qsizetype skippedBefore = 0);

signals:
    // The newest line (its row); the view selects it and scrolls to it.
    void newestLineChanged(int row);

private:
    QStringList lines_;
};

class ActivityLog {
public:
    // Least time between two rewrites of the log file while lines keep coming.
    static constexpr int kDefaultFlushIntervalMs = 250;

    // directory: where the daily files go (the data directory); it also
    // becomes the default directory of AppendLogLine. The list model lives on
    // the constructing thread (the UI thread).
    explicit ActivityLog(const QString& directory);
    ~ActivityLog();  // stops the writer and flushes
    ActivityLog(const ActivityLog&) = delete;
    ActivityLog& operator=(const ActivityLog&) = delete;

    // One message: a list line and a file line, its control characters
    // escaped in both (control_text.h). Safe from any thread; the list
    // part always runs on the thread of the list model (queued from others).
    // File lines are held back briefly and written newest first in batches by
    // a writer thread of the log: at once when the day changes, else once the
    // last write is the flush interval ago; also on Flush() and destruction.
    // So a line's cost does not grow with the file, and a line reaches the
    // file within the interval (a quarter second while the file is small).
    void WriteLog(const QString& message);
    // Many messages in order, as many WriteLog calls would log them, with the
    // list told once (an import logs a line per row).
    void WriteLogLines(const QStringList& messages);
    // The same for messages in UTF-8 (those that are well-formed and hold
    // no control character go to the file as they are, without a round trip
    // through UTF-16).
    void WriteLogLinesUtf8(std::span<const std::string_view> messages);
    // Writes every line still held back to its file.
    void Flush();

    // A log file that cannot be written keeps its old content and loses the
    // lines meant for it; the log goes on. The list then shows
    // "无法写入日志文件：<file>，原因：<reason>", once for each file and reason
    // until the file can be written again. handler (optional) gets the same
    // text, on the thread that wrote.
    void SetFileFailureHandler(std::function<void(const QString&)> handler);
    // How many times a log file was rewritten so far.
    qint64 FileRewrites() const;

    // The least time between two rewrites; the log stretches it so that the
    // rewrites take at most about a tenth of the time (0: write each line at
    // once).
    void SetMinimumFlushInterval(int milliseconds);

    LogListModel* ListModel() const;

private:
    // next(i, listed, text, utf8): the i-th message, escaped; either as utf8
    // (returning true; text then only when listed) or as text.
    void writeLines(qsizetype count, const std::function<bool(qsizetype, bool, QString&, std::string_view&)>& next);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Default directory of AppendLogLine (set by ActivityLog; before that the
// program's own directory).
void SetLogDirectory(const QString& directory);
QString LogDirectory();

// Inserts one line at the top of a file (file name optional: the data
// directory's "运行日志.txt"), control characters escaped. Costs the file's
// size; ActivityLog batches.
void AppendLogLine(const QString& message, const QString& fileName = QString());

// The same for lines stamped when they were logged, oldest first: the newest
// ends on top, all in one rewrite of the file (the log batches its lines this
// way). False when the file cannot be written, with the errno in *error.
bool AppendLogLines(const QList<QByteArray>& lines, const QString& fileName = QString(), int* error = nullptr,
                    QString* failedFile = nullptr);
// A line of the file: the time as DateTimeToText, three blanks, the message
// with control characters escaped, CR LF.
QByteArray LogFileLine(double time, const QString& message);

// Inserts bytes at the top of a file, creating it when missing, under the lock
// that every writer of log files in that directory takes (log_file.h). The
// file is replaced whole through a temporary file beside it, never rewritten
// in place, so a failure or a kill leaves the old content. False when it
// cannot be written, with the errno in *error when given.
// *failedFile (when given) receives the file the write failed on: fileName,
// its temporary file or the folder's lock file.
bool PrependToFile(const QString& fileName, const QByteArray& bytes, int* error = nullptr, QString* failedFile = nullptr);

}  // namespace vornicle
