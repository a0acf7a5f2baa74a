#pragma once
// Operating-system failures in the operator's language. Every layer that
// reports a failed file or system call (reading a workbook, writing an export,
// the log, the database) words the reason through this one table, so the
// operator reads the same Chinese text for the same cause everywhere.
//
// | errno                         | text                         |
// |-------------------------------|------------------------------|
// | ENOENT, ENOTDIR               | 文件或文件夹不存在            |
// | EACCES, EPERM                 | 没有权限                      |
// | EROFS                         | 文件系统只读，无法写入         |
// | ENOSPC, EDQUOT                | 磁盘已满                      |
// | EISDIR                        | 这是一个文件夹，不是文件       |
// | EEXIST                        | 文件已存在                    |
// | EBUSY, ETXTBSY, EAGAIN,       | 文件正被其他程序使用           |
// | EWOULDBLOCK                   |                              |
// | ENAMETOOLONG                  | 文件名太长                    |
// | EMFILE, ENFILE                | 打开的文件太多                |
// | ENOMEM                        | 内存不足                      |
// | EIO                           | 读写设备出错                  |
// | EFBIG                         | 文件太大                      |
// | ELOOP                         | 符号链接层数太多              |
// | EXDEV                         | 不能跨磁盘移动文件            |
// | anything else                 | 系统错误（errno N）           |
//
// A write that is refused for want of permission reads "没有写入权限" when
// the caller says it was writing.
#include <string>

namespace vornicle::base {

enum class Access { Read, Write };

// The Chinese text of an errno value.
std::string SystemErrorText(int errnoValue, Access access = Access::Read);

// Whether the value says the disk (or the user's quota on it) is full; not
// every system has a quota's own value.
bool MeansDiskFull(int errnoValue);

}  // namespace vornicle::base
