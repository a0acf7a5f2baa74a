#pragma once
// Why a workbook could not be read: a kind, and for some kinds a detail.
// The operator reads text(), the kind's Chinese reason with the detail:
//
// | kind        | text()                                        | detail holds                     |
// |-------------|-----------------------------------------------|----------------------------------|
// | None        | ""                                            | -                                |
// | NotWorkbook | 不是Excel工作簿（既不是xlsx也不是xls）          | -                                |
// | OldFormat   | Excel 4.0及更早的格式，请另存为xlsx             | -                                |
// | Encrypted   | 工作簿已加密（有密码保护）                      | -                                |
// | Damaged     | 文件已损坏：<detail>                           | what is wrong, e.g. 行的顺序颠倒  |
// | TooLarge    | 工作簿超出读取限制：<detail>                   | which limit, e.g. 文本总量超过…   |
// | NotRegular  | 不是普通文件：<detail>                         | the path (a FIFO, folder, device) |
// | System      | the errno's text (base/system_error.h)        | - (systemError holds the errno)  |
// | Cancelled   | 已取消                                         | -                                |
//
// The caller adds the file name (NotRegular names it itself: the reason is
// about the name, not the content). Cancelled is compared by kind, never by
// its text. An .xls whose compound file is damaged is Damaged, and `compound`
// keeps the compound file's own error (its kind None otherwise).
#include "workbook/cfb_file.h"

#include <string>

namespace vornicle::workbook {

enum class ReadErrorKind { None, NotWorkbook, OldFormat, Encrypted, Damaged, TooLarge, NotRegular, System, Cancelled };

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::None;
    std::string detail;
    int systemError = 0;  // errno, for System
    CfbError compound;    // the container's error under an .xls error

    explicit operator bool() const { return kind != ReadErrorKind::None; }
    bool cancelled() const { return kind == ReadErrorKind::Cancelled; }
    // The operator's text (see the table above).
    std::string text() const;

    static ReadError damaged(std::string detail) { return {ReadErrorKind::Damaged, std::move(detail), 0, {}}; }
    static ReadError tooLarge(std::string detail) { return {ReadErrorKind::TooLarge, std::move(detail), 0, {}}; }
    static ReadError notRegularFile(std::string path) { return {ReadErrorKind::NotRegular, std::move(path), 0, {}}; }
    static ReadError of(ReadErrorKind kind) { return {kind, {}, 0, {}}; }
    static ReadError system(int errnoValue) { return {ReadErrorKind::System, {}, errnoValue, {}}; }
    static ReadError fromCompound(const CfbError& e);
};

}  // namespace vornicle::workbook
