// A fresh, empty PostgreSQL database for one test, on the throw-away cluster
// the test fixture started (its URL in ZORVI_TEST_POSTGRES_URL); dropped
// afterwards.
#pragma once

#include <optional>
#include <string>

namespace zorvi::testing {

class PostgresDatabase {
 public:
  // Nothing when no cluster was given to the test.
  static std::optional<std::string> cluster_url();

  explicit PostgresDatabase(const std::string& cluster_url);
  ~PostgresDatabase();
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  const std::string& url() const { return url_; }
  // Runs one statement on the database, for a test that sets up a state
  // the service itself never makes.
  void execute(const std::string& sql) const;

 private:
  std::string cluster_url_;
  std::string name_;
  std::string url_;
};

}  // namespace zorvi::testing
