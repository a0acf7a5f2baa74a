#pragma once
// Small helpers shared by the test binaries.
#include <QString>
#include <string>

namespace vornicle::test {

// A fresh empty directory under the system temp folder, removed at exit.
QString makeTempDir();

// Whole file as bytes.
std::string readFileBytes(const QString& path);

#ifdef VORNICLE_TEST_DATA
// A file of tests/data.
inline QString testDataFile(const char* name)
{
    return QStringLiteral(VORNICLE_TEST_DATA "/") + QString::fromUtf8(name);
}
#endif

}  // namespace vornicle::test
