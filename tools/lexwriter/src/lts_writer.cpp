// The letter-to-sound rule writer.
#include "tavro/lexwriter/lts_writer.h"

#include <set>

#include "tavro/lexwriter/source_writer.h"
#include "tavro/lexwriter/writer_error.h"

namespace lexwriter {

namespace {

constexpr int kMaxRules = 65536;
constexpr int kMaxPhones = 256;

struct Packer {
  const LtsSpec &spec;
  int window_size;
  std::map<std::string, int> phone_codes;
  std::vector<std::string> phones;
  std::vector<unsigned char> rules;

  int phone_code(const std::string &name) {
    auto it = phone_codes.find(name);
    if (it != phone_codes.end())
      return it->second;
    if (phones.size() >= static_cast<std::size_t>(kMaxPhones))
      throw WriterError("more than 256 letter-to-sound phones");
    int code = static_cast<int>(phones.size());
    phones.push_back(name);
    phone_codes[name] = code;
    return code;
  }

  int new_rule() {
    int k = static_cast<int>(rules.size() / kLtsRuleBytes);
    if (k >= kMaxRules)
      throw WriterError("more than 65536 letter-to-sound rules");
    rules.resize(rules.size() + kLtsRuleBytes, 0);
    return k;
  }

  void set_rule(int k, int b0, int b1, int equal, int other) {
    unsigned char *r = &rules[static_cast<std::size_t>(k) * kLtsRuleBytes];
    r[0] = static_cast<unsigned char>(b0);
    r[1] = static_cast<unsigned char>(b1);
    r[2] = static_cast<unsigned char>(equal & 0xFF);
    r[3] = static_cast<unsigned char>(equal >> 8);
    r[4] = static_cast<unsigned char>(other & 0xFF);
    r[5] = static_cast<unsigned char>(other >> 8);
  }

  // Writes the node and its subtrees (the equal branch right after it);
  // returns the node's rule number.
  int pack(const LtsNode &node) {
    int k = new_rule();
    if (node.position < 0) {
      if (!node.branches.empty() || node.phone.empty())
        throw WriterError("a leaf needs a phone and no branches");
      set_rule(k, kLtsLeaf, phone_code(node.phone), 0, 0);
      return k;
    }
    if (node.branches.size() != 2)
      throw WriterError("a question needs two branches");
    if (node.position >= window_size || node.position >= kLtsLeaf)
      throw WriterError("question on window position " + std::to_string(node.position) + " of a window of " +
                        std::to_string(window_size));
    int equal = pack(node.branches[0]);
    int other = pack(node.branches[1]);
    set_rule(k, node.position, static_cast<unsigned char>(node.value), equal, other);
    return k;
  }
};

} // namespace

LtsNode LtsNode::leaf(std::string phone) {
  LtsNode n;
  n.phone = std::move(phone);
  return n;
}

LtsNode LtsNode::ask(int position, char value, LtsNode equal, LtsNode other) {
  LtsNode n;
  n.position = position;
  n.value = value;
  n.branches.push_back(std::move(equal));
  n.branches.push_back(std::move(other));
  return n;
}

CompiledLts compile_lts(const LtsSpec &spec) {
  if (spec.context_width < 1 || spec.context_width > kLtsMaxContext)
    throw WriterError("context width must be 1 to 9");
  if (spec.feature_length < 0)
    throw WriterError("negative feature length");

  // Letter codes.
  std::map<char, int> codes;
  if (spec.letters.empty()) {
    for (char c = 'a'; c <= 'z'; c++)
      codes[c] = c - 'a';
  } else {
    for (std::size_t i = 0; i < spec.letters.size(); i++) {
      const std::string &l = spec.letters[i];
      if (l.empty())
        throw WriterError("empty letter");
      if (codes.count(l[0]) == 0)
        codes[l[0]] = static_cast<int>(i);
    }
  }
  for (const auto &[letter, tree] : spec.trees) {
    if (codes.count(letter) == 0)
      throw WriterError(std::string("tree for letter '") + letter + "' without a letter code");
  }

  Packer packer{spec, 2 * spec.context_width + std::max(spec.feature_length - 1, 0), {}, {}, {}};
  packer.phone_code("epsilon");
  // Rule 0 is the tree of letters without one.
  packer.pack(LtsNode::leaf("epsilon"));

  int letter_count = spec.letters.empty() ? 26 : static_cast<int>(spec.letters.size());
  CompiledLts out;
  out.letter_index.assign(static_cast<std::size_t>(letter_count), 0);
  for (const auto &[letter, tree] : spec.trees)
    out.letter_index[static_cast<std::size_t>(codes[letter])] = static_cast<std::uint16_t>(packer.pack(tree));

  out.name = spec.name;
  out.rules = std::move(packer.rules);
  out.phones = std::move(packer.phones);
  out.context_width = spec.context_width;
  out.feature_length = spec.feature_length;
  if (!spec.letters.empty()) {
    out.letter_table.assign(3, "");
    out.letter_table.insert(out.letter_table.end(), spec.letters.begin(), spec.letters.end());
  }
  return out;
}

LtsImage::LtsImage(CompiledLts data) : data_(std::move(data)) {
  for (const std::string &p : data_.phones)
    phones_.push_back(p.c_str());
  phones_.push_back(nullptr);
  record_.name = data_.name.c_str();
  record_.letter_index = data_.letter_index.data();
  record_.rules = data_.rules.data();
  record_.phone_table = phones_.data();
  record_.context_width = data_.context_width;
  record_.feature_length = data_.feature_length;
  if (!data_.letter_table.empty()) {
    for (const std::string &l : data_.letter_table)
      letters_.push_back(l.c_str());
    letters_.push_back(nullptr);
    record_.letter_table = letters_.data();
  }
}

void write_lts_header(std::ostream &out, const CompiledLts &lts, const std::string &prefix) {
  out << "extern const unsigned short " << prefix << "_letter_index[];\n";
  out << "extern const unsigned char " << prefix << "_rules[];\n";
  out << "extern const char *const " << prefix << "_phones[];\n";
  if (!lts.letter_table.empty())
    out << "extern const char *const " << prefix << "_letters[];\n";
  out << "extern const LtsRuleSet " << prefix << ";\n";
}

void write_lts_source(std::ostream &out, const CompiledLts &lts, const std::string &prefix) {
  out << "extern const unsigned short " << prefix << "_letter_index[] = {";
  for (std::size_t i = 0; i < lts.letter_index.size(); i++)
    out << (i % 16 == 0 ? "\n    " : " ") << lts.letter_index[i] << ",";
  out << "\n};\n";
  write_byte_array(out, "extern const unsigned char " + prefix + "_rules[]", lts.rules.data(),
                   lts.rules.size());
  write_string_array(out, "extern const char *const " + prefix + "_phones[]", lts.phones, true);
  if (!lts.letter_table.empty())
    write_string_array(out, "extern const char *const " + prefix + "_letters[]", lts.letter_table, true);
  out << "extern const LtsRuleSet " << prefix << " = {" << c_string_literal(lts.name) << ", " << prefix
      << "_letter_index, " << prefix << "_rules, " << prefix << "_phones, " << lts.context_width << ", "
      << lts.feature_length << ", " << (lts.letter_table.empty() ? "nullptr" : prefix + "_letters") << "};\n";
}

} // namespace lexwriter
