#include "shell/core/json_text.hpp"

namespace shell {

namespace {

// Thrown by the parser callback to stop at once: the parser would otherwise walk the
// rest of the nesting only to discard it.
struct TooDeep {};

}  // namespace

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_text(std::string_view text) { return json_text(nlohmann::json(std::string(text))); }

Result<nlohmann::json> parse_json(std::string_view text) {
  const nlohmann::json::parser_callback_t bound = [](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json&) {
    // `depth` counts the containers already open around the one that starts here.
    if ((event == nlohmann::json::parse_event_t::object_start ||
         event == nlohmann::json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text, bound);
  } catch (const TooDeep&) {
    return make_error("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  } catch (const nlohmann::json::parse_error& e) {
    return make_error("not JSON at byte " + std::to_string(e.byte));
  } catch (const nlohmann::json::exception&) {
    // A number beyond the range of a double; the library's text would quote it.
    return make_error("not JSON: a number is out of range");
  }
}

}  // namespace shell
