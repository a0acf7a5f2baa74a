/*
 * Gives each WriteErrorKind its Chinese text and joins that text with the detail into the
 * operator's message. fromErrno fills the detail from the system text for a failed write.
 */
#include "workbook/write_error.h"

#include "base/system_error.h"

namespace vornicle::workbook {

std::string_view writeErrorKindText(WriteErrorKind kind)
{
    switch (kind) {
    case WriteErrorKind::None:
        return {};
    case WriteErrorKind::UnknownFileType:
        return "只能导出为txt、csv、xls或xlsx文件";
    case WriteErrorKind::NoColumns:
        return "没有要导出的列";
    case WriteErrorKind::TooManyRows:
        return "行数超过工作表的上限";
    case WriteErrorKind::TooManyColumns:
        return "列数超过工作表的上限";
    case WriteErrorKind::CannotCreate:
        return "无法创建文件";
    case WriteErrorKind::CannotWrite:
        return "无法写入文件";
    case WriteErrorKind::CannotReplace:
        return "无法替换原来的文件";
    case WriteErrorKind::ReadOnlyTarget:
        return "文件是只读的，不能覆盖";
    case WriteErrorKind::NotAFile:
        return "目标不是普通文件";
    case WriteErrorKind::ProgramFile:
        return "不能覆盖本程序的数据文件";
    }
    // A kind value outside the listed enumerators gives empty text.
    return {};
}

std::string WriteError::text() const
{
    std::string out(writeErrorKindText(kind));
    // The full-width colon joins the two parts only when there is a detail: CannotWrite with
    // detail "X" reads "无法写入文件：X".
    if (!detail.empty())
        out += "：" + detail;
    return out;
}

WriteError WriteError::fromErrno(WriteErrorKind kind, int errnoValue)
{
    // Both the text and the errno are stored, so callers can compare the number instead of the
    // wording.
    return {kind, base::SystemErrorText(errnoValue, base::Access::Write), errnoValue};
}

}  // namespace vornicle::workbook
