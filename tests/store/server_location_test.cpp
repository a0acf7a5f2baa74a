// The location as messages and log lines show it: never a password, in
// any form libpq reads one.
#include "store/server_location.h"

#include <gtest/gtest.h>

namespace vornicle {
namespace {

TEST(ServerLocation, APasswordIsNeverShownInAnyFormLibpqReads)
{
    const struct {
        const char* name;
        const char* location;
        const char* shown;   // nullptr: only that no part of the password shows
    } cases[] = {
        {"in the user part", "postgresql://clerk:Geheim-42@db.office:5433/canteen",
         "postgresql://clerk@db.office:5433/canteen"},
        {"the other scheme", "postgres://clerk:Geheim-42@db/canteen", "postgres://clerk@db/canteen"},
        {"percent-encoded", "postgresql://clerk:G%65heim-42@db/canteen", "postgresql://clerk@db/canteen"},
        {"a raw question mark", "postgresql://clerk:Ge?heim-42@db/canteen", nullptr},
        {"a raw question mark and an equals sign", "postgresql://clerk:Ge?x=heim-42@db/canteen", nullptr},
        {"a parameter", "postgresql:///canteen?password=Geheim-42&sslmode=disable",
         "postgresql:///canteen?sslmode=disable"},
        {"a percent-encoded key", "postgresql:///canteen?passw%6Frd=Geheim-42", "postgresql:///canteen"},
        {"an upper-case key", "postgresql:///canteen?PASSWORD=Geheim-42", nullptr},
        {"a socket folder", "postgresql://clerk:Geheim-42@/canteen?host=/run/pg&port=1",
         "postgresql://clerk@/canteen?host=/run/pg&port=1"},
        {"key=value", "host=db user=clerk password=Geheim-42 dbname=canteen", "postgresql://clerk@db/canteen"},
        {"key=value quoted", "host=db password='Ge heim-42' dbname=canteen", "postgresql://db/canteen"},
        {"key=value escaped", "password=Ge\\'heim-42 host=db", "postgresql://db/"},
        {"a connection string as the database", "postgresql://db/?dbname=host%3Dx%20password%3DGeheim-42",
         "postgresql://db/（不显示）"},
        {"not readable at all", "postgresql://clerk:Geheim-42@db/canteen?nonsense=1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = ShownLocation(c.location);
        for (const char* part : {"Geheim", "heim-42", "G%65heim", "%6F"})
            EXPECT_EQ(shown.find(part), std::string::npos) << shown;
        if (c.shown != nullptr) {
            EXPECT_EQ(shown, c.shown);
        }
    }
    // Without a password the location is shown as it is read.
    EXPECT_EQ(ShownLocation("postgresql://clerk@db.office/canteen"), "postgresql://clerk@db.office/canteen");
    EXPECT_EQ(ShownLocation("/home/clerk/vornicle/CBC.db"), "/home/clerk/vornicle/CBC.db");
}

}  // namespace
}  // namespace vornicle
