#include "postgres_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <pqxx/pqxx>
#include <stdexcept>

namespace zorvi::testing {

std::optional<std::string> PostgresDatabase::cluster_url() {
  const char* url = std::getenv("ZORVI_TEST_POSTGRES_URL");
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

PostgresDatabase::PostgresDatabase(const std::string& cluster_url) : cluster_url_(cluster_url) {
  static std::atomic<int> counter{0};
  name_ = "zorvi_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  // The cluster's URL names its "postgres" database; ours sits beside it.
  const auto slash = cluster_url_.find("/postgres");
  if (slash == std::string::npos) throw std::runtime_error("unexpected cluster URL");
  url_ = cluster_url_.substr(0, slash) + "/" + name_ +
         cluster_url_.substr(slash + std::string("/postgres").size());
  pqxx::connection connection(cluster_url_);
  pqxx::nontransaction(connection).exec("CREATE DATABASE " + name_);
}

PostgresDatabase::~PostgresDatabase() {
  try {
    pqxx::connection connection(cluster_url_);
    pqxx::nontransaction(connection).exec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception&) {
    // The cluster goes away with the fixture anyway.
  }
}

void PostgresDatabase::execute(const std::string& sql) const {
  pqxx::connection connection(url_);
  pqxx::nontransaction(connection).exec(sql);
}

}  // namespace zorvi::testing
