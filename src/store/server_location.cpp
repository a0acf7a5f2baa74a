#include "store/server_location.h"

#include "base/ascii.h"

#include <libpq-fe.h>

#include <memory>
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

namespace {

struct OptionsDeleter {
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// A keyword whose value is a secret, or may hold one: the password, and a
// dbname that is itself a connection string (libpq may read it as one).
bool Hidden(std::string_view keyword, std::string_view value)
{
    if (keyword == "password")
        return true;
    return keyword == "dbname" && (value.find('=') != std::string_view::npos || value.find("://") != std::string_view::npos);
}

}  // namespace

std::string ShownLocation(const std::string& location)
{
    const bool url = IsServerLocation(location);
    const std::string scheme = url ? location.substr(0, location.find("://") + 3) : std::string("postgresql://");
    if (!url && location.find('=') == std::string::npos)
        return location;   // a file path
    // libpq's own reading of the text, in each form it accepts (URL with
    // percent escapes, key=value with quotes): the password is whatever
    // libpq would take for one, however it is spelled.
    char* error = nullptr;
    const std::unique_ptr<PQconninfoOption, OptionsDeleter> options(PQconninfoParse(location.c_str(), &error));
    PQfreemem(error);
    if (!options)
        return scheme + "（连接字符串无法解析，不显示）";
    std::string user, host, port, dbname, rest;
    bool secretDbname = false;
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
        if (o->val == nullptr)
            continue;
        const std::string_view keyword(o->keyword);
        if (Hidden(keyword, o->val)) {
            secretDbname = secretDbname || keyword == "dbname";
            continue;
        }
        if (keyword == "user")
            user = o->val;
        else if (keyword == "host")
            host = o->val;
        else if (keyword == "port")
            port = o->val;
        else if (keyword == "dbname")
            dbname = o->val;
        else
            rest += (rest.empty() ? "?" : "&") + std::string(keyword) + "=" + o->val;
    }
    // A socket folder or a list of hosts is shown as a parameter, as a URL
    // must give it.
    std::string query;
    if (host.empty() || host.find_first_of("/,") != std::string::npos) {
        if (!host.empty())
            query += "?host=" + host;
        if (!port.empty())
            query += (query.empty() ? "?" : "&") + std::string("port=") + port;
        host.clear();
        port.clear();
    }
    if (!rest.empty())
        query += (query.empty() ? "?" : "&") + rest.substr(1);
    std::string shown = scheme + (user.empty() ? "" : user + "@") + host + (port.empty() ? "" : ":" + port) + "/"
                        + (secretDbname ? std::string("（不显示）") : dbname) + query;
    return shown;
}

}  // namespace vornicle
