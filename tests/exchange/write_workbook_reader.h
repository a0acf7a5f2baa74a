#pragma once
// Runs tests/exchange/write_read_workbook.py, which reads a written file
// with a real reader (openpyxl, xlrd) and prints what it found as JSON.
#include <QJsonObject>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace vornicle::test {

// The parsed output, or nothing when python3 or the reader module is missing
// (*skipReason says which); a reader failure is a test failure.
std::optional<QJsonObject> ReadWithPython(const QStringList& arguments, QString* skipReason);

using Grid = std::vector<std::vector<std::string>>;

// The "rows" of the output: a row each, the cells as texts.
Grid RowsOf(const QJsonObject& json);

}  // namespace vornicle::test

// Declares `var`, the output of ReadWithPython(arguments...), in a test body;
// the test is skipped (reader missing) or ends (reader failed) without it.
#define READ_OR_SKIP(var, ...)                                                    \
    QString skipReason_;                                                          \
    const auto var = ::vornicle::test::ReadWithPython(__VA_ARGS__, &skipReason_); \
    if (!var) {                                                                   \
        if (!skipReason_.isEmpty())                                               \
            GTEST_SKIP() << skipReason_.toStdString();                            \
        return;                                                                   \
    }
