#pragma once
// Why an export wrote nothing: one error type for every writer (delimited
// text, .xlsx, .xls, the compound file) and for the export that places the
// written file. A kind says what went wrong, the detail the particulars
// (which row, which limit, the operating system's reason through
// base::SystemErrorText). The operator reads `text()`:
// "<the kind's text>：<detail>", or the kind's text alone.
//
// | kind             | text                                           | detail                         |
// |------------------|------------------------------------------------|--------------------------------|
// | UnknownFileType  | 只能导出为txt、csv、xls或xlsx文件               | —                              |
// | NoColumns        | 没有要导出的列                                  | —                              |
// | TooManyRows      | 行数超过工作表的上限                            | the limit and the list's rows  |
// | TooManyColumns   | 列数超过工作表的上限                            | the limit                      |
// | CannotCreate     | 无法创建文件                                    | system reason                  |
// | CannotWrite      | 无法写入文件                                    | system reason                  |
// | CannotReplace    | 无法替换原来的文件                              | system reason                  |
// | ReadOnlyTarget   | 文件是只读的，不能覆盖                          | —                              |
// | NotAFile         | 目标不是普通文件                                | —                              |
// | ProgramFile      | 不能覆盖本程序的数据文件                        | the file, what it is           |
//
// systemError keeps the errno behind a system reason (0 when none), so that
// callers and tests need not compare texts.
#include <string>
#include <string_view>

namespace vornicle::workbook {

enum class WriteErrorKind {
    None,
    UnknownFileType,
    NoColumns,
    TooManyRows,
    TooManyColumns,
    CannotCreate,
    CannotWrite,
    CannotReplace,
    ReadOnlyTarget,
    NotAFile,
    ProgramFile,
};

// The Chinese text of a kind (empty for None).
std::string_view writeErrorKindText(WriteErrorKind kind);

struct WriteError {
    WriteErrorKind kind = WriteErrorKind::None;
    std::string detail;   // Chinese particulars; may be empty
    int systemError = 0;  // errno of a failed system call, else 0

    bool failed() const { return kind != WriteErrorKind::None; }
    // The reason as the operator reads it.
    std::string text() const;

    static WriteError of(WriteErrorKind kind, std::string detail = {}) { return {kind, std::move(detail), 0}; }
    // A failed system call: the detail is the errno's Chinese text (as a write).
    static WriteError fromErrno(WriteErrorKind kind, int errnoValue);
};

}  // namespace vornicle::workbook
