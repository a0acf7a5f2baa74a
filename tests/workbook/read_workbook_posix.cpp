// The workbook reader on what only POSIX systems have: a FIFO, a device.
#include "workbook/workbook_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vornicle::workbook {
namespace {

TEST(ReadWorkbookFile, AFifoOrADeviceIsRefusedAtOnce)
{
    const std::string fifo = ::testing::TempDir() + "workbook-fifo.xlsx";
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // A writer that never writes keeps a reader that opens the FIFO from
    // waiting for one: a check that failed shows as a wrong answer, not a hang.
    const int keepOpen = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(keepOpen, 0);
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        ReadError error;
        EXPECT_EQ(WorkbookReader::open(path, error), nullptr);
        EXPECT_EQ(error.kind, ReadErrorKind::NotRegular);
        EXPECT_EQ(error.text(), "不是普通文件：" + path);
    }
    ::close(keepOpen);
    std::remove(fifo.c_str());
}

}  // namespace
}  // namespace vornicle::workbook
