#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quillory::messaging {

// Records the events of a JSON parse as text, for tests and fuzz programs that compare two
// readers. With `refuseAt` set, the event of that index (from 0) is refused.
class JSONEventLog final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> events;
  std::size_t refuseAt = static_cast<std::size_t>(-1);

  bool null() override { return Add("null"); }
  bool boolean(bool v) override { return Add(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Add("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Add("uint " + std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return Add("float " + text); }
  bool string(string_t& v) override { return Add("string " + v); }
  bool binary(binary_t&) override { return Add("binary"); }
  bool start_object(std::size_t n) override { return Add("{ " + std::to_string(n)); }
  bool key(string_t& v) override { return Add("key " + v); }
  bool end_object() override { return Add("}"); }
  bool start_array(std::size_t n) override { return Add("[ " + std::to_string(n)); }
  bool end_array() override { return Add("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Add(std::string event) {
    events.push_back(std::move(event));
    return events.size() != refuseAt + 1;
  }
};

}  // namespace quillory::messaging
