/*
 * Words errno values for the operator and tells whether one means a full disk. EDQUOT is tested
 * only where the system defines it.
 */
#include "base/system_error.h"

#include <cerrno>

namespace vornicle::base {

std::string SystemErrorText(int e, Access access)
{
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return "文件或文件夹不存在";
    case EACCES:
    case EPERM:
        // Only permission refusals depend on access; every other value reads the same for reads
        // and writes.
        return access == Access::Write ? "没有写入权限" : "没有权限";
    case EROFS:
        return "文件系统只读，无法写入";
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return "磁盘已满";
    case EISDIR:
        return "这是一个文件夹，不是文件";
    case ENODEV:
        return "不是普通文件（管道或设备）";
    case EEXIST:
        return "文件已存在";
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where the two values are equal, a second label would duplicate a case and not compile.
    case EWOULDBLOCK:
#endif
        return "文件正被其他程序使用";
    case ENAMETOOLONG:
        return "文件名太长";
    case EMFILE:
    case ENFILE:
        return "打开的文件太多";
    case ENOMEM:
        return "内存不足";
    case EIO:
        return "读写设备出错";
    case EFBIG:
        return "文件太大";
    case ELOOP:
        return "符号链接层数太多";
    case EXDEV:
        return "不能跨磁盘移动文件";
    default:
        return "系统错误（errno " + std::to_string(e) + "）";
    }
}

bool MeansDiskFull(int e)
{
#ifdef EDQUOT
    if (e == EDQUOT)
        return true;
#endif
    return e == ENOSPC;
}

}  // namespace vornicle::base
