#include "commands/json_reader.hpp"

#include <vector>

namespace zv::commands {

namespace {

// Builds the document from the parser's events. Each open array or object
// is on the stack; a value goes into the innermost one, so the addresses on
// the stack stay valid (an outer container only grows once its inner one
// has closed).
class DocumentBuilder {
 public:
  DocumentBuilder(Json& root, std::size_t max_depth) : root_(root), max_depth_(max_depth) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)); }
  // The parser's own buffer is handed over: it is cleared before its next use.
  bool string(Json::string_t& value) { return add(Json(std::move(value))); }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))); }
  bool key(Json::string_t& key) {
    key_ = std::move(key);
    return true;
  }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) {
    failure = JsonFailure::Invalid;
    return false;
  }

  JsonFailure failure = JsonFailure::Invalid;

 private:
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key keeps its last value, as JSON readers commonly do.
    Json& slot = parent[std::move(key_)];
    slot = std::move(value);
    return &slot;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= max_depth_) {
      failure = JsonFailure::TooDeep;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  const std::size_t max_depth_;
  std::vector<Json*> open_;
  Json::string_t key_;
};

}  // namespace

std::expected<Json, JsonFailure> read_json(std::string_view text, std::size_t max_depth) {
  Json document;
  DocumentBuilder builder(document, max_depth);
  if (!Json::sax_parse(text, &builder)) return std::unexpected(builder.failure);
  return document;
}

}  // namespace zv::commands
