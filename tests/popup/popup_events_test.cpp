// The popup events' names as the host emits them, against the list the
// client's popup modules are checked against too (tests/fixtures).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "app/config.h"
#include "popup/popup.h"

namespace zorvi::popup {
namespace {

nlohmann::json read_fixture() {
  std::ifstream file(ZORVI_POPUP_EVENTS_FIXTURE);
  return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
}

TEST(PopupEventsTest, HostNamesMatchTheSharedList) {
  const auto fixture = read_fixture();
  ASSERT_TRUE(fixture.is_object()) << "unreadable " << ZORVI_POPUP_EVENTS_FIXTURE;
  const std::pair<const char*, std::string_view> host_names[] = {
      {"popup", kPopupEvent},         {"probe", kProbeEvent},
      {"ready", kReadyEvent},         {"open", kOpenEvent},
      {"dismissed", kDismissedEvent}, {"closeRequested", config::kCloseRequestedEvent},
  };
  ASSERT_EQ(fixture.size(), std::size(host_names));
  for (const auto& [key, name] : host_names) {
    ASSERT_TRUE(fixture.contains(key)) << key;
    EXPECT_EQ(fixture[key].get<std::string>(), name) << key;
  }
}

}  // namespace
}  // namespace zorvi::popup
