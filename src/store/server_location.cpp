#include "store/server_location.h"

#include "base/ascii.h"

#include <string_view>

namespace vornicle {

bool IsServerLocation(const std::string& location)
{
    const std::string_view text(location);
    for (const std::string_view scheme : {std::string_view("postgresql://"), std::string_view("postgres://")})
        if (text.size() >= scheme.size() && base::EqualIgnoringAsciiCase(text.substr(0, scheme.size()), scheme))
            return true;
    return false;
}

std::string ShownLocation(const std::string& location)
{
    if (!IsServerLocation(location))
        return location;
    const size_t authorityStart = location.find("://") + 3;
    size_t authorityEnd = location.find_first_of("/?", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = location.size();
    std::string authority = location.substr(authorityStart, authorityEnd - authorityStart);
    // user:password@host: the user alone stays.
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        if (const size_t colon = authority.find(':'); colon < at)
            authority.erase(colon, at - colon);
    std::string shown = location.substr(0, authorityStart) + authority;
    const size_t query = location.find('?', authorityEnd);
    shown += location.substr(authorityEnd, (query == std::string::npos ? location.size() : query) - authorityEnd);
    if (query == std::string::npos)
        return shown;
    // "password=…" among the parameters goes.
    std::string kept;
    size_t start = query + 1;
    while (start <= location.size()) {
        size_t end = location.find('&', start);
        if (end == std::string::npos)
            end = location.size();
        const std::string_view parameter(location.data() + start, end - start);
        const std::string_view name = parameter.substr(0, parameter.find('='));
        if (!parameter.empty() && !base::EqualIgnoringAsciiCase(name, "password"))
            kept += (kept.empty() ? "?" : "&") + std::string(parameter);
        start = end + 1;
    }
    return shown + kept;
}

}  // namespace vornicle
