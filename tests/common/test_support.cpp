#include "test_support.h"

#include <QFile>
#include <iconv.h>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace vornicle::test {

QString makeTempDir()
{
    static std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    dirs.push_back(std::make_unique<QTemporaryDir>());
    return dirs.back()->path();
}

std::string readFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

TextConverter::TextConverter(const char* from, const char* to) : cd_(iconv_open(to, from)) {}

TextConverter::~TextConverter()
{
    if (ok())
        iconv_close(static_cast<iconv_t>(cd_));
}

bool TextConverter::ok() const { return cd_ != reinterpret_cast<void*>(-1); }

std::optional<std::string> TextConverter::operator()(std::string_view text)
{
    if (!ok())
        return std::nullopt;
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
    if (iconv(static_cast<iconv_t>(cd_), &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace vornicle::test
