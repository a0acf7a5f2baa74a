/*
 * Turns a ReadError into the operator's Chinese text, appending the detail where its kind has one.
 * It also maps a compound file error to a Damaged error that keeps the original error.
 */
#include "workbook/read_error.h"

#include "base/system_error.h"

namespace vornicle::workbook {

std::string ReadError::text() const
{
    switch (kind) {
    case ReadErrorKind::None: return {};
    case ReadErrorKind::NotWorkbook: return "不是Excel工作簿（既不是xlsx也不是xls）";
    case ReadErrorKind::OldFormat: return "Excel 4.0及更早的格式，请另存为xlsx";
    case ReadErrorKind::Encrypted: return "工作簿已加密（有密码保护）";
    case ReadErrorKind::Damaged: return "文件已损坏：" + detail;
    case ReadErrorKind::TooLarge: return "工作簿超出读取限制：" + detail;
    case ReadErrorKind::NotRegular: return "不是普通文件：" + detail;
    case ReadErrorKind::System: return base::SystemErrorText(systemError);
    case ReadErrorKind::Cancelled: return "已取消";
    }
    // A kind value outside the listed enumerators gives empty text.
    return {};
}

ReadError ReadError::fromCompound(const CfbError& e)
{
    std::string detail;
    switch (e.kind) {
    case CfbErrorKind::Truncated: detail = "复合文档被截断（" + e.detail + "）"; break;
    case CfbErrorKind::NoStream: detail = "复合文档中缺少" + e.detail; break;
    // None and Structure share the structure message.
    case CfbErrorKind::None:
    case CfbErrorKind::Structure: detail = "复合文档结构错误（" + e.detail + "）"; break;
    }
    ReadError r = damaged(std::move(detail));
    // The compound error is kept whole, so callers can check its kind instead of parsing the text.
    r.compound = e;
    return r;
}

}  // namespace vornicle::workbook
