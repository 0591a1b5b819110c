// The kit's number formatting with a picture mask.
#include <cstddef>
#include <string>

#include "platform/kit/kit_files.h"

namespace varnock {
namespace {

struct DecimalNumber {
  bool negative = false;
  std::string digits;  // without leading zeros; "0" for zero
};

// Sign and integer digits of a decimal text; blanks around it and a fraction are not laid out.
DecimalNumber ParseDecimal(std::string_view text) {
  DecimalNumber number;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) number.negative = text[i++] == '-';
  while (i < text.size() && text[i] == '0') ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') number.digits += text[i++];
  if (number.digits.empty()) {
    number.digits.assign(1, '0');
    number.negative = false;  // no such thing as minus zero in a field
  }
  return number;
}

// The field for `places` digit places.
std::string Field(const DecimalNumber& number, char fill, std::size_t places) {
  const std::size_t digits = number.digits.size();
  // Built by appending: GCC 12 takes `"%" + std::string` for an overlapping copy (-Wrestrict).
  std::string field;
  if (digits > places) {
    field += '%';
    field.append(number.digits, digits - places, places);
  } else if (!number.negative) {
    field.append(places - digits, fill).append(number.digits);
  } else if (digits + 1 <= places) {
    field.append(places - digits - 1, fill).append(1, '-').append(number.digits);
  } else {
    field.append(1, '-').append(number.digits);  // the sign goes in front of the full places
  }
  return field;
}

}  // namespace

std::string KitFormatNumber(char fill, std::string_view number_text, std::string_view mask) {
  std::size_t places = 0;
  for (char c : mask) places += c == '#' ? 1 : 0;
  const std::string field = Field(ParseDecimal(number_text), fill, places);
  // The field's last `places` characters go into the digit places from the right; what the places
  // cannot hold (a sign or "%") goes in front of the first of them. Other mask characters stay.
  std::string result(mask);
  std::size_t next = field.size();
  std::size_t first_place = mask.size();
  for (std::size_t i = mask.size(); i-- > 0;) {
    if (mask[i] != '#') continue;
    result[i] = field[--next];
    first_place = i;
  }
  result.insert(first_place, field.substr(0, next));
  return result;
}

}  // namespace varnock
