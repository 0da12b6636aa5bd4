#pragma once
// SQL run on a home's record store through a second connection, as another
// program would: triggers that refuse chosen writes, for tests of what the
// application does when the store fails.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace storagetest {

inline void executeOnStore(const std::filesystem::path& store, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    int status = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(status, SQLITE_OK) << text;
}

}  // namespace storagetest
