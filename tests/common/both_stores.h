#pragma once
// Tests that run on both stores: CBC.db and a database on the tests'
// PostgreSQL server (postgres_support.h), from one table of cases.
//
//     class Suite : public ..., public ::testing::WithParamInterface<StoreKind> { ... };
//     TEST_P(Suite, Case) { ... }
//     INSTANTIATE_ON_BOTH_STORES(Suite);
#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vornicle::test {

enum class StoreKind { File, Server };

inline void PrintTo(StoreKind kind, std::ostream* os) { *os << (kind == StoreKind::File ? "CBC.db" : "server"); }

inline std::string StoreKindName(const ::testing::TestParamInfo<StoreKind>& info)
{
    return info.param == StoreKind::File ? "File" : "Server";
}

}  // namespace vornicle::test

#define INSTANTIATE_ON_BOTH_STORES(Suite)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Stores, Suite,                                                                        \
                             ::testing::Values(::vornicle::test::StoreKind::File, ::vornicle::test::StoreKind::Server), \
                             ::vornicle::test::StoreKindName)
