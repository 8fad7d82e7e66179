/*
 * Writes Tally's XML requests and turns its XML answers into companies, ledgers and vouchers. Both
 * request builders fill a pugixml tree and save it as text, so that special characters in names
 * are escaped. The three parsers share one walk over the answer, which reports a failure through
 * the error field, and differ only in the element they look for and the fields they copy. Nothing
 * is kept between calls.
 */
#include "tally_requests.hpp"

#include <sstream>

#include <pugixml.hpp>

namespace zv::demo::tally {

std::string export_request(const std::string& collection, const std::string& company) {
  pugi::xml_document document;
  auto envelope = document.append_child("ENVELOPE");
  auto header = envelope.append_child("HEADER");
  header.append_child("VERSION").text() = "1";
  header.append_child("TALLYREQUEST").text() = "Export";
  header.append_child("TYPE").text() = "Collection";
  header.append_child("ID").text() = collection.c_str();
  auto variables = envelope.append_child("BODY").append_child("DESC").append_child("STATICVARIABLES");
  // Asks for the answer as XML, the one form the parsers below read.
  variables.append_child("SVEXPORTFORMAT").text() = "$$SysName:XML";
  // Left out altogether when no company is named, as for the list of companies, instead of sending
  // an empty element.
  if (!company.empty()) variables.append_child("SVCURRENTCOMPANY").text() = company.c_str();
  std::ostringstream out;
  // Raw format adds no indentation or line breaks, and no XML declaration is written.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

std::string voucher_import_request(const std::string& company, const std::vector<Voucher>& vouchers) {
  pugi::xml_document document;
  auto envelope = document.append_child("ENVELOPE");
  auto header = envelope.append_child("HEADER");
  header.append_child("VERSION").text() = "1";
  header.append_child("TALLYREQUEST").text() = "Import";
  header.append_child("TYPE").text() = "Data";
  header.append_child("ID").text() = "Vouchers";
  auto body = envelope.append_child("BODY");
  body.append_child("DESC").append_child("STATICVARIABLES").append_child("SVCURRENTCOMPANY").text() =
      company.c_str();
  auto data = body.append_child("DATA");
  // One message element per voucher, in the order given. Dates and amounts go out as the text they
  // hold, unchecked; an empty list gives an empty DATA element.
  for (const auto& v : vouchers) {
    auto node = data.append_child("TALLYMESSAGE").append_child("VOUCHER");
    node.append_child("DATE").text() = v.date.c_str();
    node.append_child("VOUCHERTYPENAME").text() = v.type.c_str();
    node.append_child("VOUCHERNUMBER").text() = v.number.c_str();
    node.append_child("PARTYLEDGERNAME").text() = v.party.c_str();
    node.append_child("AMOUNT").text() = v.amount.c_str();
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

namespace {

// The collection's items: ENVELOPE/BODY/DATA/COLLECTION/<kind>.
Parsed items(const std::string& xml, const char* kind, auto&& each) {
  // Gives each matching element to the caller's function together with the result to fill. With an
  // error set, the lists are still empty, because the walk has not begun.
  Parsed parsed;
  pugi::xml_document document;
  auto loaded = document.load_buffer(xml.data(), xml.size());
  if (!loaded) {
    parsed.error = std::string("Tally's answer is not XML: ") + loaded.description();
    return parsed;
  }
  // A missing step gives a null node, whose children are null as well, so a single test after the
  // chain covers each level.
  auto collection = document.child("ENVELOPE").child("BODY").child("DATA").child("COLLECTION");
  if (!collection) {
    parsed.error = "Tally's answer holds no collection.";
    return parsed;
  }
  // Only direct children with this element name are visited. A collection without them is a
  // success with empty lists, not an error.
  for (auto item : collection.children(kind)) each(parsed, item);
  return parsed;
}

// The attribute wins; the child element is read when the attribute is missing or empty. With
// neither, the name is empty and the item is still listed.
std::string name_of(const pugi::xml_node& item) {
  std::string name = item.attribute("NAME").value();
  if (name.empty()) name = item.child_value("NAME");
  return name;
}

}  // namespace

Parsed parse_companies(const std::string& xml) {
  return items(xml, "COMPANY", [](Parsed& p, const pugi::xml_node& item) {
    p.companies.push_back(name_of(item));
  });
}

Parsed parse_ledgers(const std::string& xml) {
  return items(xml, "LEDGER", [](Parsed& p, const pugi::xml_node& item) {
    // A missing child element gives an empty string, so a ledger without an opening balance is
    // kept with that field empty.
    p.ledgers.push_back({name_of(item), item.child_value("PARENT"), item.child_value("OPENINGBALANCE")});
  });
}

Parsed parse_vouchers(const std::string& xml) {
  return items(xml, "VOUCHER", [](Parsed& p, const pugi::xml_node& item) {
    p.vouchers.push_back({item.child_value("DATE"), item.child_value("VOUCHERTYPENAME"),
                          item.child_value("VOUCHERNUMBER"), item.child_value("PARTYLEDGERNAME"),
                          item.child_value("AMOUNT")});
  });
}

}  // namespace zv::demo::tally
