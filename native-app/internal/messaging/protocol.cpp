#include "messaging/protocol.h"

#include <nlohmann/json.hpp>

#include "base/json_writer.h"
#include "base/utf8.h"
#include "messaging/json_reader.h"

namespace quillory::messaging {
namespace {

using base::AppendJSONString;

// --- writing ---------------------------------------------------------------------------------

// Members left out when empty are optional in the protocol.
void OptionalString(base::JSONObjectWriter& o, std::string_view name, std::string_view value) {
  if (!value.empty()) o.String(name, value);
}
template <class T, class WriteOne>
void OptionalList(base::JSONObjectWriter& o, std::string_view name, const std::vector<T>& values,
                  WriteOne writeOne) {
  if (!values.empty()) o.List(name, values, writeOne);
}

void WriteCertificateInfo(std::string& out, const CertificateInfo& c) {
  base::JSONObjectWriter o(out);
  o.String("id", c.ID);
  o.String("subject", c.Subject);
  o.String("issuer", c.Issuer);
  o.String("not_before", c.NotBefore);
  o.String("not_after", c.NotAfter);
  o.String("kind", c.Kind);
  OptionalString(o, "key_provider", c.KeyProvider);
  o.String("certificate_der", c.CertificateDER);
  OptionalList(o, "chain_der", c.ChainDER,
               [](std::string& s, const std::string& der) { AppendJSONString(s, der); });
}

void WriteSignatureItem(std::string& out, const SignatureItem& item) {
  base::JSONObjectWriter o(out);
  o.String("result", item.Result);
  OptionalString(o, "signature", item.Signature);
  OptionalString(o, "error_message", item.ErrorMessage);
}

void WriteBatchItem(std::string& out, const SignBatchItem& item) {
  base::JSONObjectWriter o(out);
  o.String("hash", item.Hash);
  o.String("hash_algorithm", item.HashAlgorithm);
  OptionalString(o, "document_hint", item.DocumentHint);
}

// --- reading ---------------------------------------------------------------------------------

// Member names match a field without regard to case, by Unicode simple folding: besides the
// ASCII letters, U+017F folds to "s" and U+212A to "k".
bool NameMatches(std::string_view key, std::string_view field) {
  // Each field is ASCII, and a folding rune takes at most three bytes: most keys are told apart
  // by their size or first byte, and ASCII bytes need no decoding.
  if (key.size() < field.size() || key.size() > 3 * field.size()) return false;
  std::size_t i = 0;
  for (const char want : field) {
    if (i >= key.size()) return false;
    char32_t r = static_cast<unsigned char>(key[i]);
    if (r < 0x80) {
      ++i;
    } else {
      const base::DecodedRune d = base::DecodeRune(key, i);
      i += d.size;
      r = d.rune;
    }
    if (r == static_cast<unsigned char>(want)) continue;
    if (want >= 'a' && want <= 'z' && r == static_cast<char32_t>(want - 'a' + 'A')) continue;
    if ((want == 's' && r == 0x17F) || (want == 'k' && r == 0x212A)) continue;
    return false;
  }
  return i == key.size();
}

using json = nlohmann::json;

// Streams the parser's events straight into a Request; no document tree is built.
class RequestReader final : public nlohmann::json_sax<json> {
 public:
  Request request;
  std::string failure;

  bool null() override { return Scalar("null", true); }
  bool boolean(bool) override { return Scalar("bool", false); }
  bool number_integer(number_integer_t) override { return Scalar("number", false); }
  bool number_unsigned(number_unsigned_t) override { return Scalar("number", false); }
  bool number_float(number_float_t, const string_t&) override { return Scalar("number", false); }
  bool binary(binary_t&) override { return Scalar("binary", false); }

  bool string(string_t& value) override {
    if (skip > 0) return true;
    if (expect == Expect::Skip) return Done();
    if (expect == Expect::String) {
      *target = std::move(value);
      return Done();
    }
    return Mismatch("string");
  }

  bool start_object(std::size_t) override {
    if (skip > 0 || expect == Expect::Skip) return Enter();
    if (expect == Expect::Top) {
      expect = Expect::RequestKey;
      return true;
    }
    if (expect == Expect::Item) {
      request.Items.emplace_back();
      itemFilled = 0;
      inItem = true;
      expect = Expect::ItemKey;
      return true;
    }
    return Mismatch("object");
  }

  bool key(string_t& name) override {
    if (skip > 0) return true;
    if (expect == Expect::RequestKey) {
      static constexpr std::pair<const char*, std::string Request::*> Fields[] = {
          {"type", &Request::Type},
          {"nonce", &Request::Nonce},
          {"origin", &Request::Origin},
          {"cert_id", &Request::CertID},
          {"hash", &Request::Hash},
          {"hash_algorithm", &Request::HashAlgorithm},
          {"document_hint", &Request::DocumentHint}};
      field = name;
      for (std::size_t i = 0; i < std::size(Fields); ++i) {
        const auto& [memberName, member] = Fields[i];
        if (NameMatches(name, memberName)) {
          return ExpectString(Fill(filled, i, "", memberName, &(request.*member)));
        }
      }
      if (NameMatches(name, "items")) {
        Fill(filled, std::size(Fields), "", "items", nullptr);
        expect = Expect::Items;
      } else {
        expect = Expect::Skip;
      }
      return true;
    }
    // A member of a batch item.
    static constexpr std::pair<const char*, std::string SignBatchItem::*> ItemFields[] = {
        {"hash", &SignBatchItem::Hash},
        {"hash_algorithm", &SignBatchItem::HashAlgorithm},
        {"document_hint", &SignBatchItem::DocumentHint}};
    field = "items." + name;
    for (std::size_t i = 0; i < std::size(ItemFields); ++i) {
      const auto& [memberName, member] = ItemFields[i];
      if (NameMatches(name, memberName)) {
        return ExpectString(
            Fill(itemFilled, i, "items.", memberName, &(request.Items.back().*member)));
      }
    }
    expect = Expect::Skip;
    return true;
  }

  bool end_object() override {
    if (skip > 0) return Leave();
    // The end of an item returns to its list; the end of the request ends the value.
    expect = inItem ? Expect::Item : Expect::End;
    inItem = false;
    return true;
  }

  bool start_array(std::size_t) override {
    if (skip > 0 || expect == Expect::Skip) return Enter();
    if (expect == Expect::Items) {
      expect = Expect::Item;
      return true;
    }
    return Mismatch("array");
  }

  bool end_array() override {
    if (skip > 0) return Leave();
    expect = Expect::RequestKey;  // only the items list is ever entered
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    failure = e.what();
    return false;
  }

 private:
  enum class Expect { Top, RequestKey, String, Items, Item, ItemKey, Skip, End };

  // Where a member's value goes: its field, or the scratch string when an earlier member of the
  // same object filled that field already, so the first value stays. No request our extension
  // sends repeats a member: a repeated one is noted, and validation refuses the request.
  std::string* Fill(unsigned& seen, std::size_t index, const char* object, const char* memberName,
                    std::string* into) {
    const unsigned bit = 1u << index;
    if ((seen & bit) == 0) {
      seen |= bit;
      return into;
    }
    if (request.DuplicateMember.empty()) request.DuplicateMember = std::string(object) + memberName;
    return &scratch;
  }

  bool ExpectString(std::string* into) {
    target = into;
    expect = Expect::String;
    return true;
  }
  // A member's value has been taken; the next event is a name in the same object.
  bool Done() {
    expect = inItem ? Expect::ItemKey : Expect::RequestKey;
    return true;
  }

  bool Scalar(const char* kind, bool isNull) {
    if (skip > 0) return true;
    switch (expect) {
      case Expect::Skip:
        return Done();
      case Expect::Top:
        if (!isNull) return Mismatch(kind);
        expect = Expect::End;  // null: an empty request
        return true;
      case Expect::String:
      case Expect::Items:
        if (!isNull) return Mismatch(kind);
        return Done();  // null leaves the field as it was
      case Expect::Item:
        if (!isNull) return Mismatch(kind);
        request.Items.emplace_back();  // a null entry is an empty item
        return true;
      default:
        return Mismatch(kind);
    }
  }

  bool Enter() {
    ++skip;
    return true;
  }
  bool Leave() {
    if (--skip == 0) return Done();
    return true;
  }

  bool Mismatch(const char* kind) {
    if (expect == Expect::Top) {
      failure = std::string("cannot unmarshal ") + kind + " into a request";
    } else {
      failure = std::string("cannot unmarshal ") + kind + " into field " + field;
    }
    return false;
  }

  Expect expect = Expect::Top;
  std::string* target = nullptr;
  std::string field;  // the member being read, for error texts
  bool inItem = false;
  int skip = 0;  // depth inside a value that is being ignored

  unsigned filled = 0;      // the request's fields that a member filled, one bit each
  unsigned itemFilled = 0;  // the same for the current batch item
  std::string scratch;      // takes the value of a repeated member
};

}  // namespace

std::string EncodeResponse(const Response& r) {
  // The members that can carry a whole frame's worth of text (the echoed nonce, an error quoting
  // the request) are reserved at once, so such a response is never copied while it grows.
  std::string out;
  out.reserve(128 + r.Nonce.size() + r.ErrorMessage.size());
  {
    base::JSONObjectWriter o(out);
    o.String("nonce", r.Nonce);
    o.String("api", r.API);
    o.String("result", r.Result);
    OptionalString(o, "host_version", r.HostVersion);
    OptionalList(o, "certificates", r.Certificates, WriteCertificateInfo);
    OptionalString(o, "signature", r.Signature);
    OptionalList(o, "signatures", r.Signatures, WriteSignatureItem);
    OptionalString(o, "error_message", r.ErrorMessage);
  }
  return out;
}

std::string EncodeRequest(const Request& r) {
  std::string out;
  {
    base::JSONObjectWriter o(out);
    o.String("type", r.Type);
    o.String("nonce", r.Nonce);
    OptionalString(o, "origin", r.Origin);
    OptionalString(o, "cert_id", r.CertID);
    OptionalString(o, "hash", r.Hash);
    OptionalString(o, "hash_algorithm", r.HashAlgorithm);
    OptionalString(o, "document_hint", r.DocumentHint);
    OptionalList(o, "items", r.Items, WriteBatchItem);
  }
  return out;
}

base::Result<Request> DecodeRequest(std::string_view payload) {
  // Nearly every request is read by the quick reader, which copies long strings in runs. What it
  // leaves undecided is read again from the start by nlohmann's parser, whose verdict stands.
  if (RequestReader quick; ReadCommonJSON(payload, quick)) return std::move(quick.request);

  // The parser refuses invalid UTF-8 anywhere; inside strings it is replaced instead, and outside
  // them U+FFFD is still a syntax error. Valid payloads, nearly all of them, are parsed in place.
  std::string repaired;
  if (!base::IsValidUTF8(payload)) {
    repaired = base::RepairUTF8(payload);
    payload = repaired;
  }
  RequestReader reader;
  const bool ok =
      json::sax_parse(payload.begin(), payload.end(), &reader, json::input_format_t::json, true);
  if (!ok) {
    return base::Fail(base::Error::New(reader.failure.empty() ? "invalid JSON" : reader.failure));
  }
  return std::move(reader.request);
}

}  // namespace quillory::messaging
