/* Pipeline descriptions: a small recursive-descent parser turns the text into
 * a tree of chains (elements, bins, references and the links between them),
 * then the builder creates every element first and links afterwards, so that
 * references may name elements defined later. Links to pads that do not exist
 * yet (sometimes pads) are made when the element emits "pad-added". */
#include "tvx-parse.h"
#include "tvx-caps-private.hh"
#include "tvx-debug.h"
#include "tvx-element-factory.h"
#include "tvx-element-link.h"
#include "tvx-ghost-pad.h"
#include "tvx-glue.hh"
#include "tvx-pad.h"
#include "tvx-pipeline.h"
#include "tvx-utils.h"

#include <string>
#include <vector>



// Turns a textual pipeline description, or an argv joined into one, into live linked elements. The
// parse functions at the end all lead to build(), which runs Parser over the text, lets Builder
// create and link what the tree describes, and returns a floating reference, or NULL with the
// error set. A failure in one stage keeps the later ones from running. A property that holds an
// element sends its value through build() again with the same context. That context is the struct
// declared here, and it gathers the names no element could be made for.
struct _TvxParseContext {
  // Names are only ever appended: a context used for several parses keeps the earlier ones, and a
  // name that fails twice is listed twice.
  std::vector<std::string> missing;
};

namespace {

TvxDebugCategory *parse_category = nullptr;

// Log calls get the category through this function rather than from the variable, so it is
// initialised before its first use.
TvxDebugCategory *
category () noexcept
{
  TVX_DEBUG_CATEGORY_INIT (parse_category, "tvxparse", 0, "pipeline descriptions");
  return parse_category;
}

/* Error messages quote parts of the description; control characters in them
 * are written as escapes so that every message stays one line. */
char *
one_line (const char *text) noexcept
{
  std::string out;
  for (const char *p = text; *p; p++) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, would pass the
    // c < 0x20 test below, and UTF-8 text would be escaped.
    unsigned char c = static_cast<unsigned char> (*p);
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7f) {
      // A backslash, three octal digits and the terminator take 5 bytes; byte 27, for example,
      // becomes \033.
      char buf[8];
      g_snprintf (buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else
      out += static_cast<char> (c);
  }
  return g_strdup (out.c_str ());
}

/* ---- the tree ---- */

struct Chain;

// Both spellings are kept because set_property() picks between them by property type. Written as
// "a\"b" with its quotes, value is a"b while raw still has the outer quotes and the backslash.
struct Prop {
  std::string key;
  std::string value; /* unquoted */
  std::string raw;   /* as written, quotes included */
  bool quoted = false;
};

// Chain is only declared at this point. A std::vector member accepts an incomplete element type,
// and that is what lets a bin item hold chains of further items.
struct Item {
  enum Kind { ELEMENT, URI, BIN, REF } kind = ELEMENT;
  std::string word; /* factory name, bin type or URI; the name for REF */
  std::vector<std::string> pads; /* REF: the pad names after the dot */
  std::vector<Prop> props;
  std::vector<Chain> chains; /* BIN */
  size_t offset = 0;
  // Stays NULL for a REF, whose element Builder::resolve() looks up by name at link time.
  TvxElement *element = nullptr; /* after building: owned by its bin */
};

struct Link {
  std::string caps; /* empty: no filter */
  // Byte offset of the "!" that opens the link. Builder::link() reports it when the caps turn out
  // to be unreadable, long after the parser has finished.
  size_t offset = 0;
};

// There is one link fewer than there are items: parse_chain() appends a link and its right-hand
// item together, and only once that item has parsed.
struct Chain {
  std::vector<Item> items;
  std::vector<Link> links; /* links[i] is between items[i] and items[i + 1] */
};

/* ---- the parser ---- */

bool
is_space (char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The '.' is left out on purpose: it ends the name in "mux.sink_0" and the bin type in "bin.( ...
// )", and parse_item() relies on stopping there.
bool
is_word_char (char c) noexcept
{
  return g_ascii_isalnum (c) || c == '_' || c == '-' || c == '+';
}

// The '%' lets a reference name a template, as in "t.src_%u", which named_pad() and pad_added_cb()
// then treat as a pattern.
bool
is_pad_char (char c) noexcept
{
  return g_ascii_isalnum (c) || c == '_' || c == '-' || c == '%';
}

// Works directly on the caller's text with one cursor, pos_, and no separate token stage. The text
// must stay valid while parsing runs; everything put in the tree is copied. Parse methods return
// false only after fail() has set the error, so callers just pass the false on.
class Parser {
public:
  Parser (const char *text, GError **error) : text_ (text), error_ (error) {}

  bool parse (std::vector<Chain> &chains)
  {
    if (!parse_graph (chains, false))
      return false;
    skip_space ();
    if (text_[pos_] != '\0')
      return fail (pos_, "unexpected \"%c\"", text_[pos_]);
    return true;
  }

private:
  // depth_ counts the bins open at the moment, so 64 nested levels are accepted and the 65th
  // opening parenthesis is refused.
  static constexpr int max_depth = 64;
  const char *text_;
  size_t pos_ = 0;
  int depth_ = 0;
  GError **error_;

  // Always returns false so that callers can write "return fail (...)". The message is formatted
  // first and escaped as a whole afterwards, which covers any piece of the description in it. The
  // printf attribute counts the implicit this as argument 1, hence 3 and 4.
  bool fail (size_t at, const char *format, ...) G_GNUC_PRINTF (3, 4)
  {
    va_list args;
    va_start (args, format);
    tvx::CharPtr raw = tvx::take_str (g_strdup_vprintf (format, args));
    va_end (args);
    tvx::CharPtr what = tvx::take_str (one_line (raw.get ()));
    g_set_error (error_, TVX_PARSE_ERROR, TVX_PARSE_ERROR_SYNTAX, "syntax error at offset %zu: %s", at,
                 what.get ());
    return false;
  }

  void skip_space ()
  {
    while (is_space (text_[pos_]))
      pos_++;
  }

  char peek () const { return text_[pos_]; }

  // Reads chains until the text ends or, inside a bin, until a ")" that it leaves unread. Reaching
  // the end inside a bin also returns true; parse_bin_body() then misses its ")" and reports the
  // bin as unterminated at the place where it opened.
  bool parse_graph (std::vector<Chain> &chains, bool in_bin)
  {
    for (;;) {
      skip_space ();
      char c = peek ();
      if (c == '\0' || (in_bin && c == ')'))
        return true;
      if (c == '!')
        return fail (pos_, "a link needs an element before it");
      if (c == ')')
        return fail (pos_, "unexpected \")\"");
      Chain chain;
      if (!parse_chain (chain))
        return false;
      chains.push_back (std::move (chain));
    }
  }

  // Reads items joined by "!" and stops at the first thing that is not one. In "a ! b c ! d" the
  // chain a-b ends before c, and parse_graph() starts a second chain there.
  bool parse_chain (Chain &chain)
  {
    Item first;
    if (!parse_item (first))
      return false;
    chain.items.push_back (std::move (first));
    for (;;) {
      skip_space ();
      if (peek () != '!')
        return true;
      Link link;
      link.offset = pos_;
      pos_++;
      skip_space ();
      // In "a ! video/x-raw,width=320 ! b" the text between the two "!" becomes the caps of a
      // single link from a to b, not an item of its own.
      if (looks_like_caps ()) {
        if (!read_caps (link.caps))
          return false;
        skip_space ();
        if (peek () != '!')
          return fail (pos_, "a caps filter must be followed by \"!\"");
        pos_++;
        skip_space ();
      }
      // Tested before parse_item() so that the message speaks of the dangling link; parse_item()
      // would only complain about an unexpected character.
      char c = peek ();
      if (c == '\0' || c == ')' || c == '!')
        return fail (pos_, "a link needs an element after it");
      Item next;
      if (!parse_item (next))
        return false;
      chain.links.push_back (std::move (link));
      chain.items.push_back (std::move (next));
    }
  }

  /* A media type such as "video/x-raw": word characters (and '.') up to a '/',
   * which tells it from a factory name, and no ':' which would make it a URI. */
  bool looks_like_caps () const
  {
    size_t p = pos_;
    while (is_word_char (text_[p]) || text_[p] == '.')
      p++;
    if (p == pos_)
      return false;
    // At least one character must stand before the '/', and a second '/' right after it rules caps
    // out.
    return text_[p] == '/' && text_[p + 1] != '/';
  }

  /* Caps run up to the next '!' outside quotes. */
  bool read_caps (std::string &out)
  {
    size_t start = pos_;
    bool in_quotes = false;
    while (text_[pos_] != '\0') {
      char c = text_[pos_];
      // An escaped character inside quotes is stepped over whole, so \" does not close the quote.
      // The check for the terminator keeps the two-byte step inside the text.
      if (in_quotes && c == '\\' && text_[pos_ + 1] != '\0') {
        pos_ += 2;
        continue;
      }
      if (c == '"')
        in_quotes = !in_quotes;
      else if (c == '!' && !in_quotes)
        break;
      pos_++;
    }
    if (in_quotes)
      return fail (start, "unterminated quote in caps");
    out.assign (text_ + start, pos_ - start);
    // The scan ran up to the "!", so the spaces written before it are still at the end of the caps
    // and are cut off here.
    while (!out.empty () && is_space (out.back ()))
      out.pop_back ();
    return true;
  }

  // Needs a letter first, then a scheme, then "://". A lone ':' is not enough, and without this
  // test the ':' would make parse_item() fail as an unexpected character after a word.
  bool is_uri_start () const
  {
    size_t p = pos_;
    if (!g_ascii_isalpha (text_[p]))
      return false;
    while (g_ascii_isalnum (text_[p]) || text_[p] == '+' || text_[p] == '.' || text_[p] == '-')
      p++;
    return text_[p] == ':' && text_[p + 1] == '/' && text_[p + 2] == '/';
  }

  bool parse_item (Item &item)
  {
    item.offset = pos_;
    if (peek () == '(') {
      item.kind = Item::BIN;
      item.word = "bin";
      return parse_bin_body (item);
    }
    if (is_uri_start ()) {
      item.kind = Item::URI;
      size_t start = pos_;
      // White space, "!" and ")" end a URI, so a URI may be the last item of a bin without a space
      // before the parenthesis.
      while (text_[pos_] != '\0' && !is_space (text_[pos_]) && text_[pos_] != '!' && text_[pos_] != ')')
        pos_++;
      item.word.assign (text_ + start, pos_ - start);
      return parse_props (item);
    }
    size_t start = pos_;
    while (is_word_char (peek ()))
      pos_++;
    if (pos_ == start) {
      if (peek () == '"' || peek () == '\'')
        return fail (pos_, "a quoted text is not an element");
      return fail (pos_, "unexpected \"%c\"", peek ());
    }
    item.word.assign (text_ + start, pos_ - start);
    // Reached for "name=x" at the start of a chain, for instance at the start of the text or after
    // a reference, where no element is there to take the property.
    if (peek () == '=')
      return fail (start, "property \"%s\" without an element", item.word.c_str ());
    if (peek () == '.') {
      pos_++;
      if (peek () == '(') {
        item.kind = Item::BIN;
        return parse_bin_body (item);
      }
      item.kind = Item::REF;
      // Collects names separated by commas: "t.a,b" gives the pads a and b, and "t." gives none,
      // which later means that any pad will do.
      while (is_pad_char (peek ())) {
        size_t pad_start = pos_;
        while (is_pad_char (peek ()))
          pos_++;
        item.pads.emplace_back (text_ + pad_start, pos_ - pad_start);
        if (peek () != ',')
          break;
        pos_++;
      }
      if (peek () != '\0' && !is_space (peek ()) && peek () != '!' && peek () != ')')
        return fail (pos_, "unexpected \"%c\" in a reference", peek ());
      return true;
    }
    // Without this check the rest of a word such as "abc@d" would be left for the next chain, and
    // the message would no longer name the word it belongs to.
    if (peek () != '\0' && !is_space (peek ()) && peek () != '!' && peek () != ')' && peek () != '(')
      return fail (pos_, "unexpected \"%c\" after \"%s\"", peek (), item.word.c_str ());
    if (peek () == '(')
      return fail (pos_, "a bin of type \"%s\" is written \"%s.( ... )\"", item.word.c_str (),
                   item.word.c_str ());
    return parse_props (item);
  }

  // Properties come first, then chains: in "bin.( name=b x ! y )" the name belongs to the bin.
  // Entered with the cursor on "(", and on success leaves it just after the matching ")".
  bool parse_bin_body (Item &item)
  {
    // Remembered so that a missing ")" is reported where the bin opens rather than at the end of
    // the text.
    size_t open = pos_;
    /* the parser and the builder recurse once a level: keep the stack bounded */
    if (depth_ >= max_depth)
      return fail (open, "bins nested deeper than %d", max_depth);
    pos_++; /* '(' */
    if (!parse_props (item))
      return false;
    depth_++;
    bool ok = parse_graph (item.chains, true);
    depth_--;
    if (!ok)
      return false;
    if (peek () != ')')
      return fail (open, "unterminated bin");
    pos_++;
    return true;
  }

  /* `key=value` pairs following an element (or opening a bin). */
  bool parse_props (Item &item)
  {
    for (;;) {
      // A word is a key only if "=" follows, with or without spaces between. In "a b ! c" the word
      // b is read as a possible key, no "=" comes, and the cursor goes back so that b can start
      // the next chain.
      size_t save = pos_;
      skip_space ();
      size_t key_start = pos_;
      while (is_word_char (peek ()))
        pos_++;
      size_t key_end = pos_;
      skip_space ();
      if (key_end == key_start || peek () != '=') {
        pos_ = save;
        return true;
      }
      pos_++;
      skip_space ();
      Prop prop;
      prop.key.assign (text_ + key_start, key_end - key_start);
      if (!read_value (prop))
        return false;
      item.props.push_back (std::move (prop));
    }
  }

  // Fills value and raw from a quoted or a bare spelling. A quoted value may be empty, a bare one
  // may not. Since parse_props() skips spaces after "=", the value in "key= x" is x.
  bool read_value (Prop &prop)
  {
    size_t start = pos_;
    char q = peek ();
    if (q == '"' || q == '\'') {
      pos_++;
      for (;;) {
        char c = peek ();
        if (c == '\0')
          return fail (start, "unterminated quote in the value of \"%s\"", prop.key.c_str ());
        if (c == q) {
          pos_++;
          break;
        }
        // Only double quotes know escapes: the backslash is dropped and the next character taken
        // as it is, so \n here yields the letter n. Between single quotes a backslash is an
        // ordinary character.
        if (c == '\\' && q == '"' && text_[pos_ + 1] != '\0') {
          prop.value += text_[pos_ + 1];
          pos_ += 2;
          continue;
        }
        prop.value += c;
        pos_++;
      }
      prop.quoted = true;
      prop.raw.assign (text_ + start, pos_ - start);
      // A closing quote must be followed by a separator, so "a"b is an error instead of two values
      // run together.
      if (peek () != '\0' && !is_space (peek ()) && peek () != '!' && peek () != ')')
        return fail (pos_, "unexpected \"%c\" after a quoted value", peek ());
      return true;
    }
    /* bare: up to white space, a '!' or an unbalanced ')', keeping quoted parts */
    int depth = 0;
    bool in_quotes = false;
    for (;;) {
      char c = peek ();
      if (c == '\0')
        break;
      if (in_quotes) {
        // Steps over the backslash here and the escaped character below, so an escaped quote does
        // not end the quoted part. Both stay in the value, as the quotes do.
        if (c == '\\' && text_[pos_ + 1] != '\0')
          pos_++;
        else if (c == '"')
          in_quotes = false;
        pos_++;
        continue;
      }
      if (is_space (c) || c == '!')
        break;
      // Counting parentheses lets a value contain balanced ones. In "( x p=f(1))" the first ")"
      // closes the one opened in the value, giving f(1), and the second is left to close the bin.
      if (c == '"')
        in_quotes = true;
      else if (c == '(')
        depth++;
      else if (c == ')') {
        if (depth == 0)
          break;
        depth--;
      }
      pos_++;
    }
    if (in_quotes)
      return fail (start, "unterminated quote in the value of \"%s\"", prop.key.c_str ());
    prop.value.assign (text_ + start, pos_ - start);
    prop.raw = prop.value;
    if (prop.value.empty ())
      return fail (start, "property \"%s\" has no value", prop.key.c_str ());
    return true;
  }
};

/* ---- pads and links ---- */

/* Whether a pad name fits a name template ("src_%u" fits "src_3"). */
bool
template_matches (const char *templ, const char *name) noexcept
{
  // Also covers a description that spells out the template itself: "src_%u" equals "src_%u",
  // although '%' is no digit and would fail the loop below.
  if (g_str_equal (templ, name))
    return true;
  while (*templ && *name) {
    // A number needs at least one digit, or a leading '-' for %d, and takes all digits that
    // follow. For "src_%u" and "src_12" the literal part uses up "src_", then 12 goes to %u and
    // both strings end together.
    if (templ[0] == '%' && (templ[1] == 'u' || templ[1] == 'd')) {
      if (!g_ascii_isdigit (*name) && !(templ[1] == 'd' && *name == '-'))
        return false;
      name++;
      while (g_ascii_isdigit (*name))
        name++;
      templ += 2;
      continue;
    }
    // %s takes one or more characters, since the loop only runs while name has some left. What
    // follows it in the template is compared literally as a suffix.
    if (templ[0] == '%' && templ[1] == 's')
      return templ[2] == '\0' || g_str_has_suffix (name, templ + 2);
    if (*templ != *name)
      return false;
    templ++;
    name++;
  }
  // Leftovers on either side mean no match: "src_%u" fits neither "src_" nor "src_3x".
  return *templ == '\0' && *name == '\0';
}

std::vector<tvx::RefPtr<TvxPad>>
pads_of (TvxElement *element, TvxPadDirection direction)
{
  std::vector<tvx::RefPtr<TvxPad>> out;
  // The lock covers only the walk over the list. The references taken keep the pads alive after it
  // is dropped, so callers can query and link them without holding the element's lock.
  tvx::ObjectLock guard (TVX_OBJECT (element));
  for (GList *l = element->pads; l; l = l->next) {
    auto *pad = TVX_PAD (l->data);
    if (TVX_PAD_DIRECTION (pad) == direction)
      out.push_back (tvx::make_ref (pad));
  }
  return out;
}

std::vector<TvxPadTemplate *>
templates_of (TvxElement *element, TvxPadDirection direction, TvxPadPresence presence)
{
  // The pointers are borrowed from the element's template list and no reference is taken, so the
  // result must not be used after the element is gone.
  std::vector<TvxPadTemplate *> out;
  for (GList *l = tvx_element_get_pad_template_list (element); l; l = l->next) {
    auto *templ = static_cast<TvxPadTemplate *> (l->data);
    if (templ->direction == direction && templ->presence == presence)
      out.push_back (templ);
  }
  return out;
}

TvxPadTemplate *
template_for_name (TvxElement *element, TvxPadDirection direction, const char *name) noexcept
{
  // The first match in list order wins. An element with both a literal template and a pattern that
  // fits the name yields whichever is listed first.
  for (GList *l = tvx_element_get_pad_template_list (element); l; l = l->next) {
    auto *templ = static_cast<TvxPadTemplate *> (l->data);
    if (templ->direction == direction && template_matches (templ->name_template, name))
      return templ;
  }
  return nullptr;
}

/* A pad to try, and how it came: requested or ghosted for the try (and
 * released or removed again when it stays unlinked). */
struct Candidate {
  tvx::RefPtr<TvxPad> pad;
  bool requested = false;
  bool ghosted = false;
};

void
release_unused (TvxElement *element, Candidate &c) noexcept
{
  // A pad that did get linked is left alone even if it was requested or ghosted. The candidate is
  // emptied in every case, so it cannot be used afterwards.
  if (c.pad && !tvx_pad_is_linked (c.pad.get ())) {
    if (c.requested)
      tvx_element_release_request_pad (element, c.pad.get ());
    else if (c.ghosted)
      tvx_element_remove_pad (element, c.pad.get ());
  }
  c.pad.reset ();
}

// Declared ahead because PadSource::next() calls it and its definition comes later.
TvxPad *ghost_unlinked_pad (TvxBin *bin, TvxPadDirection direction) noexcept;

/* Bins whose children the description listed carry this mark. Only their
 * insides are the description's to ghost: any other bin (an auto-plugging
 * one, say) keeps its children to itself and makes its own pads. */
GQuark
described_quark () noexcept
{
  // The quark is looked up once and kept. The string is not copied by GLib, which is fine for a
  // literal.
  static GQuark quark = g_quark_from_static_string ("tvx-parse-described-bin");
  return quark;
}

void
mark_described (TvxElement *bin) noexcept
{
  // Only the presence of the data matters; 1 is simply a pointer value that is not NULL.
  g_object_set_qdata (G_OBJECT (bin), described_quark (), GINT_TO_POINTER (1));
}

bool
is_described_bin (TvxElement *element) noexcept
{
  return TVX_IS_BIN (element) && g_object_get_qdata (G_OBJECT (element), described_quark ());
}

/* The pads of one direction an element offers for a link, in order: its
 * unlinked pads; for a bin the description filled, an unlinked pad from
 * inside it, ghosted; then a
 * pad from each request template. */
class PadSource {
public:
  // Takes a snapshot of the unlinked pads. Pads that appear on the element while the source is in
  // use are not offered from this list.
  PadSource (TvxElement *element, TvxPadDirection direction) : element_ (element), direction_ (direction)
  {
    for (auto &pad : pads_of (element, direction))
      if (!tvx_pad_is_linked (pad.get ()))
        free_.push_back (std::move (pad));
    templs_ = templates_of (element, direction, TVX_PAD_REQUEST);
  }

  // Hands out one candidate a call and an empty one when all are used up, which ends the callers'
  // loops. Pads that already exist come first, so nothing is ghosted or requested as long as one
  // of them links.
  Candidate next ()
  {
    while (index_ < free_.size ()) {
      Candidate c{ std::move (free_[index_++]) };
      // Checked again because a pad that was free when the snapshot was taken may have been linked
      // since.
      if (!tvx_pad_is_linked (c.pad.get ()))
        return c;
    }
    if (is_described_bin (element_) && !ghost_tried_) {
      // One try for each source. A ghost that does not link is removed by release_unused(), and
      // without this flag the bin would be searched and ghosted again on the next call.
      ghost_tried_ = true;
      if (TvxPad *ghost = ghost_unlinked_pad (TVX_BIN (element_), direction_))
        return Candidate{ tvx::make_ref (ghost), false, true };
    }
    while (templ_index_ < templs_.size ()) {
      // Each request template is asked once, in list order. If the element refuses, the loop moves
      // on to the next template.
      TvxPad *pad = tvx_element_request_pad (element_, templs_[templ_index_++], nullptr, nullptr);
      if (pad)
        return Candidate{ tvx::take_ref (pad), true };
    }
    return Candidate{};
  }

private:
  TvxElement *element_;
  TvxPadDirection direction_;
  std::vector<tvx::RefPtr<TvxPad>> free_;
  size_t index_ = 0;
  bool ghost_tried_ = false;
  std::vector<TvxPadTemplate *> templs_;
  size_t templ_index_ = 0;
};

/* The pad called `name` (a request pad is asked for when only its template
 * exists). `sometimes` tells that it may appear later. */
Candidate
named_pad (TvxElement *element, TvxPadDirection direction, const char *name, bool *sometimes)
{
  *sometimes = false;
  // An existing pad settles the matter before templates are looked at. If it has the wrong
  // direction the result is empty, and no pad is requested in its place.
  if (TvxPad *pad = tvx_element_get_static_pad (element, name)) {
    if (TVX_PAD_DIRECTION (pad) == direction)
      return Candidate{ tvx::take_ref (pad), false };
    tvx_object_unref (pad);
    return Candidate{};
  }
  TvxPadTemplate *templ = template_for_name (element, direction, name);
  if (!templ)
    return Candidate{};
  if (templ->presence == TVX_PAD_REQUEST) {
    // A name with '%' in it is a pattern and not a usable pad name, so NULL is passed and the
    // choice of name is left to the element.
    const char *want = strchr (name, '%') ? nullptr : name;
    if (TvxPad *pad = tvx_element_request_pad (element, templ, want, nullptr))
      return Candidate{ tvx::take_ref (pad), true };
    return Candidate{};
  }
  *sometimes = templ->presence == TVX_PAD_SOMETIMES;
  return Candidate{};
}

bool
fits_filter (TvxPad *pad, TvxCaps *filter) noexcept
{
  if (!filter)
    return true;
  // The filter goes along with the query, and the pad fits if the answer is not empty. This only
  // tells whether a link is worth trying; the link itself can still fail.
  TvxCaps *caps = tvx_pad_query_caps (pad, filter);
  bool ok = caps && !tvx_caps_is_empty (caps);
  if (caps)
    tvx_caps_unref (caps);
  return ok;
}

bool
try_link (TvxPad *src, TvxPad *sink, TvxCaps *filter) noexcept
{
  // Either pad may have been linked since it was picked, so this is tested for every attempt
  // before the caps queries.
  if (tvx_pad_is_linked (src) || tvx_pad_is_linked (sink))
    return false;
  if (!fits_filter (src, filter) || !fits_filter (sink, filter))
    return false;
  /* elements in different bins (a reference into a bin) link through ghost pads */
  gboolean ok = tvx_pad_link_maybe_ghosting (src, sink);
  TVX_CAT_DEBUG (category (), "linking %s:%s to %s:%s: %s",
                 tvx::str_or_null (TVX_OBJECT_NAME (TVX_OBJECT_PARENT (src))), TVX_OBJECT_NAME (src),
                 tvx::str_or_null (TVX_OBJECT_NAME (TVX_OBJECT_PARENT (sink))), TVX_OBJECT_NAME (sink),
                 ok ? "ok" : "failed");
  return ok;
}

/* Links `src` to a pad of `sink` (the named one, or the first that fits). */
bool
link_src_pad (TvxPad *src, TvxElement *sink, const std::vector<std::string> &sink_pads,
              TvxCaps *filter) noexcept
{
  if (!sink_pads.empty ()) {
    // Several names are alternatives, tried in order: for "m.a,b" pad b is tried only if a did not
    // link. A pad that was requested for a failed try is released before the next one.
    for (const auto &name : sink_pads) {
      bool sometimes;
      Candidate c = named_pad (sink, TVX_PAD_SINK, name.c_str (), &sometimes);
      if (!c.pad)
        continue;
      if (try_link (src, c.pad.get (), filter))
        return true;
      release_unused (sink, c);
    }
    return false;
  }
  PadSource source (sink, TVX_PAD_SINK);
  // Ends at the first pad that links or when the source has nothing more to offer. Each failed
  // candidate is given back before the next is asked for, so at most one extra pad exists at a
  // time.
  for (;;) {
    Candidate c = source.next ();
    if (!c.pad)
      return false;
    if (try_link (src, c.pad.get (), filter))
      return true;
    release_unused (sink, c);
  }
}

/* A link waiting for a sometimes pad of `src` to appear. */
struct DelayedLink {
  // Weak, so that a link still waiting does not keep the sink alive after its pipeline has dropped
  // it.
  GWeakRef sink;
  std::vector<std::string> src_pads; /* empty: any source pad */
  std::vector<std::string> sink_pads;
  tvx::RefPtr<TvxCaps> filter;
  // Id of the "pad-added" handler on the source element, kept so that the callback can disconnect
  // itself.
  gulong handler = 0;
};

void
delayed_link_free (gpointer data, GClosure *) noexcept
{
  // Runs as the destroy notify of the signal closure, whether the handler was disconnected or the
  // source element went away. The weak reference has to be cleared before its memory is freed.
  auto *dl = static_cast<DelayedLink *> (data);
  g_weak_ref_clear (&dl->sink);
  delete dl;
}

void
pad_added_cb (TvxElement *element, TvxPad *pad, gpointer data) noexcept
{
  auto *dl = static_cast<DelayedLink *> (data);
  // The signal fires for each pad the element gains, so sink pads and pads already linked
  // elsewhere are passed over while the wait goes on.
  if (TVX_PAD_DIRECTION (pad) != TVX_PAD_SRC || tvx_pad_is_linked (pad))
    return;
  const char *pad_name = TVX_OBJECT_NAME (pad);
  if (!dl->src_pads.empty ()) {
    bool named = false;
    // The written name acts as the pattern here: "d.src_%u" accepts a new pad src_0, and a plain
    // name has to be equal.
    for (const auto &n : dl->src_pads)
      named = named || template_matches (n.c_str (), pad_name);
    if (!named)
      return;
  }
  // The weak reference gives a strong one or NULL, so the sink cannot disappear during the link
  // attempt.
  auto sink = tvx::RefPtr<TvxElement> (static_cast<TvxElement *> (g_weak_ref_get (&dl->sink)));
  if (!sink) {
    // With the sink gone the link can never be made. Disconnecting releases the closure that owns
    // dl, so dl must not be touched after this call; the same holds for the disconnects below.
    g_signal_handler_disconnect (element, dl->handler);
    return;
  }
  if (link_src_pad (pad, sink.get (), dl->sink_pads, dl->filter.get ())) {
    TVX_CAT_INFO_OBJECT (category (), element, "delayed link of pad %s to %s made", pad_name,
                         TVX_OBJECT_NAME (sink.get ()));
    g_signal_handler_disconnect (element, dl->handler);
    return;
  }
  if (dl->src_pads.empty ()) {
    /* another pad may still come that fits */
    TVX_CAT_DEBUG_OBJECT (category (), element, "new pad %s does not link to %s", pad_name,
                          TVX_OBJECT_NAME (sink.get ()));
    return;
  }
  /* the description named this pad: it can never be linked now */
  char *text = g_strdup_printf ("could not link %s to %s", TVX_OBJECT_NAME (element),
                                TVX_OBJECT_NAME (sink.get ()));
  char *debug = g_strdup_printf ("pad \"%s\" appeared but does not link", pad_name);
  tvx_element_message_full (element, TVX_MESSAGE_ERROR, TVX_PARSE_ERROR, TVX_PARSE_ERROR_DELAYED_LINK, text,
                            debug, __FILE__, G_STRFUNC, __LINE__);
  g_signal_handler_disconnect (element, dl->handler);
}

void
add_delayed_link (TvxElement *src, const std::vector<std::string> &src_pads, TvxElement *sink,
                  const std::vector<std::string> &sink_pads, TvxCaps *filter) noexcept
{
  // The signal connection below takes ownership through delayed_link_free(). Names are copied and
  // the filter is referenced, because the tree they come from is destroyed when build() returns.
  auto *dl = new DelayedLink ();
  g_weak_ref_init (&dl->sink, sink);
  dl->src_pads = src_pads;
  dl->sink_pads = sink_pads;
  dl->filter = tvx::make_ref (filter);
  dl->handler = g_signal_connect_data (src, "pad-added", G_CALLBACK (pad_added_cb), dl, delayed_link_free,
                                       GConnectFlags (0));
  TVX_CAT_INFO_OBJECT (category (), src, "link to %s delayed until a pad appears", TVX_OBJECT_NAME (sink));
}

/* Ghosts the first unlinked pad of that direction found inside `bin` (child
 * bins ghost theirs first). (transfer none) the new ghost pad. */
TvxPad *
ghost_unlinked_pad (TvxBin *bin, TvxPadDirection direction) noexcept
{
  std::vector<tvx::RefPtr<TvxElement>> children;
  {
    // Children are copied out with references, in the reverse of the list's order, and the lock is
    // dropped before any ghost pad is added to the bin.
    tvx::ObjectLock guard (TVX_OBJECT (bin));
    for (GList *l = bin->children; l; l = l->next)
      children.insert (children.begin (), tvx::make_ref (TVX_ELEMENT (l->data)));
  }
  for (auto &child : children) {
    // The child's own unlinked pads are preferred. Only without one does a described child bin
    // ghost a pad from inside itself, and this bin's ghost then targets that one, so that each
    // ghost crosses a single bin boundary.
    tvx::RefPtr<TvxPad> target;
    for (auto &pad : pads_of (child.get (), direction))
      if (!tvx_pad_is_linked (pad.get ())) {
        target = std::move (pad);
        break;
      }
    if (!target && is_described_bin (child.get ()))
      target = tvx::make_ref (ghost_unlinked_pad (TVX_BIN (child.get ()), direction));
    if (!target)
      continue;
    const char *base = direction == TVX_PAD_SRC ? "src" : "sink";
    std::string name = base;
    // Finds a free name. If "src" is taken, the next tries are "src_0", "src_1" and so on; the
    // lookup returns a reference, which is dropped each time.
    for (guint n = 0;; n++) {
      TvxPad *existing = tvx_element_get_static_pad (TVX_ELEMENT (bin), name.c_str ());
      if (!existing)
        break;
      tvx_object_unref (existing);
      name = std::string (base) + "_" + std::to_string (n);
    }
    TvxPad *ghost = tvx_ghost_pad_new (name.c_str (), target.get ());
    if (!ghost)
      continue;
    if (!tvx_element_add_pad (TVX_ELEMENT (bin), ghost))
      continue;
    return ghost;
  }
  return nullptr;
}

/* ---- the builder ---- */

TvxElement *build (const char *text, TvxParseContext *context, TvxParseFlags flags, bool as_bin, bool ghost_pads,
                   GError **error) noexcept;

// Turns the tree into elements in two passes, create_all() and then link_all(). Both walk nested
// bins themselves. failed_ stays set once any error is raised, even when the caller passed no
// GError to fill.
class Builder {
public:
  Builder (TvxParseContext *context, GError **error) : context_ (context), error_ (error) {}

  // Goes on after a failure instead of stopping, so one run collects all the missing elements in
  // the context. The error that comes back is still the first one.
  bool create_all (std::vector<Chain> &chains, TvxBin *bin)
  {
    for (auto &chain : chains)
      for (auto &item : chain.items)
        create (item, bin);
    return !failed_;
  }

  // Runs only after creation succeeded, so each BIN item has its element here. Inner chains are
  // linked before the chain around them, with their own bin as the starting point for references.
  // Unlike creation, this stops at the first failure.
  bool link_all (std::vector<Chain> &chains, TvxBin *bin)
  {
    for (auto &chain : chains) {
      for (auto &item : chain.items)
        if (item.kind == Item::BIN && !link_all (item.chains, TVX_BIN (item.element)))
          return false;
      /* a reference that links nothing must still name an element: a
       * mistyped name would otherwise build a pipeline without it */
      if (chain.links.empty () && chain.items.size () == 1 && chain.items[0].kind == Item::REF &&
          !resolve (chain.items[0], bin, ""))
        return false;
      for (size_t i = 0; i < chain.links.size (); i++)
        if (!link (chain.items[i], chain.items[i + 1], chain.links[i], bin))
          return false;
    }
    return true;
  }

private:
  TvxParseContext *context_;
  GError **error_;
  bool failed_ = false;

  void error (TvxParseError code, const char *format, ...) G_GNUC_PRINTF (3, 4)
  {
    failed_ = true;
    // The failure is recorded in failed_ before this return, so create_all() reports it even when
    // no message can be stored.
    if (!error_ || *error_)
      return; /* the first error is the one reported */
    va_list args;
    va_start (args, format);
    tvx::CharPtr raw = tvx::take_str (g_strdup_vprintf (format, args));
    va_end (args);
    tvx::CharPtr text = tvx::take_str (one_line (raw.get ()));
    *error_ = g_error_new_literal (TVX_PARSE_ERROR, code, text.get ());
  }

  void missing (const std::string &name)
  {
    if (context_)
      context_->missing.push_back (name);
  }

  static const Prop *name_prop (const Item &item)
  {
    const Prop *found = nullptr;
    // The whole list is read, so the last name given wins: "name=a name=b" makes an element called
    // b.
    for (const auto &p : item.props)
      if (p.key == "name")
        found = &p;
    return found;
  }

public:
  /* The element of an ELEMENT or BIN item, its properties set; NULL after
   * an error. */
  tvx::RefPtr<TvxElement> make (const Item &item)
  {
    const Prop *name = name_prop (item);
    const char *el_name = name ? name->value.c_str () : nullptr;
    // The name is given at construction, which is why the property loop below skips it. A
    // registered factory comes first, even for "bin" and "pipeline"; the built-in constructors
    // step in only for a bin item whose factory could not make one.
    TvxElement *element = tvx_element_factory_make (item.word.c_str (), el_name);
    if (!element && item.kind == Item::BIN && item.word == "bin")
      element = tvx_bin_new (el_name);
    else if (!element && item.kind == Item::BIN && item.word == "pipeline")
      element = tvx_pipeline_new (el_name);
    if (!element) {
      missing (item.word);
      error (TVX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"%s\"", item.word.c_str ());
      return nullptr;
    }
    // Takes over the floating reference at once, so each early return below releases the element.
    auto owned = tvx::sink_ref (element);
    if (!TVX_IS_ELEMENT (element)) {
      error (TVX_PARSE_ERROR_NO_SUCH_ELEMENT, "factory \"%s\" does not make elements", item.word.c_str ());
      return nullptr;
    }
    if (item.kind == Item::BIN && !TVX_IS_BIN (element)) {
      error (TVX_PARSE_ERROR_SYNTAX, "element \"%s\" is not a bin", item.word.c_str ());
      return nullptr;
    }
    // Properties are set in the order written. If one is given twice both are applied and the
    // later one comes last; the first that fails ends the element.
    for (const auto &prop : item.props)
      if (prop.key != "name" && !set_property (element, prop))
        return nullptr;
    return owned;
  }

  void create (Item &item, TvxBin *bin)
  {
    if (item.kind == Item::REF)
      return;
    if (item.kind == Item::URI) {
      missing (item.word);
      error (TVX_PARSE_ERROR_NO_SUCH_ELEMENT, "no element handles the URI \"%s\"", item.word.c_str ());
      return;
    }
    tvx::RefPtr<TvxElement> owned = make (item);
    if (!owned)
      return;
    add (item, std::move (owned), bin);
  }

  /* Puts a made element into `bin` (and a bin's chains into it). */
  bool add (Item &item, tvx::RefPtr<TvxElement> owned, TvxBin *bin)
  {
    // The local reference ends with this method, so item.element is a plain pointer that stays
    // valid only as long as the bin keeps its child.
    TvxElement *element = owned.get ();
    if (!tvx_bin_add (bin, element)) {
      error (TVX_PARSE_ERROR_SYNTAX, "could not add element \"%s\" to \"%s\": the name is taken",
             TVX_OBJECT_NAME (element), TVX_OBJECT_NAME (bin));
      return false;
    }
    item.element = element; /* the bin holds it now */
    if (item.kind == Item::BIN) {
      // Marked before any linking starts, since PadSource and ghost_unlinked_pad() consult the
      // mark to decide whether they may look inside.
      mark_described (element);
      bool empty = true;
      // Properties do not count as content: "bin.( name=b )" has no chains and is refused as
      // empty.
      for (const auto &chain : item.chains)
        empty = empty && chain.items.empty ();
      if (empty) {
        error (TVX_PARSE_ERROR_EMPTY_BIN, "empty bin \"%s\"", TVX_OBJECT_NAME (element));
        return false;
      }
      // The result is not needed here, because a failure among the children sets failed_, which
      // the return below reads.
      create_all (item.chains, TVX_BIN (element));
    }
    return !failed_;
  }

private:
  bool set_property (TvxElement *element, const Prop &prop)
  {
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (element), prop.key.c_str ());
    if (!pspec) {
      error (TVX_PARSE_ERROR_NO_SUCH_PROPERTY, "no property \"%s\" in element \"%s\"", prop.key.c_str (),
             TVX_OBJECT_NAME (element));
      return false;
    }
    // Must come before the generic setter: such a value is itself a description and has to be
    // built, not converted from text.
    if (g_type_is_a (pspec->value_type, TVX_TYPE_ELEMENT))
      return set_element_property (element, pspec, prop);
    /* a quoted string goes to the reader quoted, so that its escapes are read
     * once; other types get the text inside the quotes */
    const std::string &text = (prop.quoted && pspec->value_type == G_TYPE_STRING && prop.raw[0] == '"')
                                  ? prop.raw
                                  : prop.value;
    if (!tvx_util_set_object_arg (G_OBJECT (element), prop.key.c_str (), text.c_str ())) {
      error (TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY, "could not set property \"%s\" in element \"%s\" to \"%s\"",
             prop.key.c_str (), TVX_OBJECT_NAME (element), prop.value.c_str ());
      return false;
    }
    return true;
  }

  /* A property that holds an element takes a description of its own: a lone
   * element is set as it is (unless the property wants a bin), several go
   * into a bin whose unlinked pads are ghosted. */
  bool set_element_property (TvxElement *element, GParamSpec *pspec, const Prop &prop)
  {
    // When the property wants a bin, the flag that allows a lone element is left out, so that
    // "p=x" still yields a bin holding x.
    bool want_bin = g_type_is_a (pspec->value_type, TVX_TYPE_BIN);
    GError *inner = nullptr;
    // Passing the same context makes elements missing in the nested description show up in the
    // same list. The nested error goes to a local GError, so that it can be quoted inside the
    // outer message.
    TvxElement *built = build (prop.value.c_str (), context_,
                               want_bin ? TVX_PARSE_FLAG_NONE : TVX_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS, true, true,
                               &inner);
    tvx::RefPtr<TvxElement> value;
    if (built)
      value = tvx::sink_ref (built);
    // A description can build and still give the wrong type of element. It is dropped here, and
    // the message then has no inner error to add.
    if (value && !g_type_is_a (G_OBJECT_TYPE (value.get ()), pspec->value_type))
      value.reset ();
    if (!value) {
      error (TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY, "could not set property \"%s\" in element \"%s\" to \"%s\"%s%s",
             prop.key.c_str (), TVX_OBJECT_NAME (element), prop.value.c_str (), inner ? ": " : "",
             inner ? inner->message : "");
      if (inner)
        g_error_free (inner);
      return false;
    }
    g_object_set (element, prop.key.c_str (), value.get (), nullptr);
    return true;
  }

  /* The element an item stands for. (transfer full) */
  tvx::RefPtr<TvxElement> resolve (const Item &item, TvxBin *bin, const char *purpose = " to link")
  {
    if (item.kind != Item::REF)
      return tvx::make_ref (item.element);
    // The bin that holds the chain is asked first and the upward search comes second, so a name
    // found from the inner bin wins over the same name further out.
    TvxElement *found = tvx_bin_get_by_name (bin, item.word.c_str ());
    if (!found)
      found = tvx_bin_get_by_name_recurse_up (bin, item.word.c_str ());
    if (!found)
      error (TVX_PARSE_ERROR_LINK, "no element named \"%s\"%s", item.word.c_str (), purpose);
    return tvx::take_ref (found);
  }

  bool link (const Item &left, const Item &right, const Link &link, TvxBin *bin)
  {
    tvx::RefPtr<TvxElement> src = resolve (left, bin);
    if (!src)
      return false;
    tvx::RefPtr<TvxElement> sink = resolve (right, bin);
    if (!sink)
      return false;
    tvx::RefPtr<TvxCaps> filter;
    if (!link.caps.empty ()) {
      // Caps syntax is first checked here; the parser only found where the caps end. That is why a
      // syntax error can still come up during linking.
      filter = tvx::take_ref (tvx_caps_from_string (link.caps.c_str ()));
      if (!filter) {
        error (TVX_PARSE_ERROR_SYNTAX, "syntax error at offset %zu: could not read caps \"%s\"", link.offset,
               link.caps.c_str ());
        return false;
      }
    }
    // Pad names exist only on references. All other items share the empty no_pads_ list, which
    // link_elements() takes as any pad.
    const std::vector<std::string> &src_pads = left.kind == Item::REF ? left.pads : no_pads_;
    const std::vector<std::string> &sink_pads = right.kind == Item::REF ? right.pads : no_pads_;
    if (filter) {
      /* a capsfilter element holds the caps for the life of the link when one
       * is registered; else the caps only choose the pads at link time */
      if (TvxElement *cf = tvx_element_factory_make ("capsfilter", nullptr)) {
        auto owned = tvx::sink_ref (cf);
        g_object_set (cf, "caps", filter.get (), nullptr);
        // The filter element goes into the bin that holds the source, which for a reference need
        // not be the bin of this chain.
        auto parent = tvx::take_ref (TVX_ELEMENT (tvx_object_get_parent (TVX_OBJECT (src.get ()))));
        if (!parent || !tvx_bin_add (TVX_BIN (parent.get ()), cf)) {
          error (TVX_PARSE_ERROR_LINK, "could not link %s to %s", TVX_OBJECT_NAME (src.get ()),
                 TVX_OBJECT_NAME (sink.get ()));
          return false;
        }
        // Both halves must succeed: source to capsfilter, then capsfilter to sink. If the source's
        // pad comes later, the first half counts as made by being delayed, and the second is
        // linked right away. The extra arguments keep the capsfilter out of error messages.
        return link_elements (src.get (), src_pads, cf, no_pads_, nullptr, sink.get ()) &&
               link_elements (cf, no_pads_, sink.get (), sink_pads, nullptr, nullptr, src.get ());
      }
    }
    return link_elements (src.get (), src_pads, sink.get (), sink_pads, filter.get ());
  }

  /* `shown_src` and `shown_sink` (nullable) are the elements an error names
   * instead, when a capsfilter stands between them */
  bool link_elements (TvxElement *src, const std::vector<std::string> &src_pads, TvxElement *sink,
                      const std::vector<std::string> &sink_pads, TvxCaps *filter,
                      TvxElement *shown_sink = nullptr, TvxElement *shown_src = nullptr)
  {
    const char *src_name = TVX_OBJECT_NAME (shown_src ? shown_src : src);
    const char *sink_name = TVX_OBJECT_NAME (shown_sink ? shown_sink : sink);
    bool sometimes = false;
    if (!src_pads.empty ()) {
      for (const auto &name : src_pads) {
        bool later;
        Candidate c = named_pad (src, TVX_PAD_SRC, name.c_str (), &later);
        // One name that may still appear is enough to make a delayed link possible, even if the
        // other names are unknown.
        sometimes = sometimes || later;
        if (!c.pad)
          continue;
        if (link_src_pad (c.pad.get (), sink, sink_pads, filter))
          return true;
        release_unused (src, c);
      }
      if (!sometimes) {
        // Only for the error text. If no listed name is a source pad or template of the element,
        // the message says which pad is missing; otherwise the general one below is used.
        bool known = false;
        for (const auto &name : src_pads) {
          TvxPad *pad = tvx_element_get_static_pad (src, name.c_str ());
          known = known || pad || template_for_name (src, TVX_PAD_SRC, name.c_str ());
          if (pad)
            tvx_object_unref (pad);
        }
        if (!known) {
          error (TVX_PARSE_ERROR_LINK, "could not link %s to %s: no pad \"%s\" in %s", src_name, sink_name,
                 src_pads[0].c_str (), TVX_OBJECT_NAME (src));
          return false;
        }
      }
    } else {
      PadSource source (src, TVX_PAD_SRC);
      for (;;) {
        Candidate c = source.next ();
        if (!c.pad)
          break;
        if (link_src_pad (c.pad.get (), sink, sink_pads, filter))
          return true;
        release_unused (src, c);
      }
      // Without pad names, any sometimes template for source pads is reason enough to wait. This
      // is read only after all pads available now have failed.
      sometimes = !templates_of (src, TVX_PAD_SRC, TVX_PAD_SOMETIMES).empty ();
    }
    // Waiting counts as success, so build() can return an element whose link is not there yet. A
    // later failure to link a named pad is posted as an element message, because no GError exists
    // by then.
    if (sometimes && sink_can_take_later (sink, sink_pads)) {
      add_delayed_link (src, src_pads, sink, sink_pads, filter);
      return true;
    }
    error (TVX_PARSE_ERROR_LINK, "could not link %s to %s", src_name, sink_name);
    return false;
  }

  /* A delayed link needs a sink pad to exist (or be requestable) then. */
  static bool sink_can_take_later (TvxElement *sink, const std::vector<std::string> &sink_pads)
  {
    if (!sink_pads.empty ()) {
      // One name that has a pad or a fitting sink template is enough to accept the delay.
      for (const auto &name : sink_pads) {
        TvxPad *pad = tvx_element_get_static_pad (sink, name.c_str ());
        if (pad) {
          tvx_object_unref (pad);
          return true;
        }
        if (template_for_name (sink, TVX_PAD_SINK, name.c_str ()))
          return true;
      }
      return false;
    }
    for (auto &pad : pads_of (sink, TVX_PAD_SINK))
      if (!tvx_pad_is_linked (pad.get ()))
        return true;
    // A bin is accepted even without a free pad or request template, as it may still offer one
    // when the source's pad appears, for example by ghosting from inside.
    return !templates_of (sink, TVX_PAD_SINK, TVX_PAD_REQUEST).empty () || TVX_IS_BIN (sink);
  }

  const std::vector<std::string> no_pads_;
};

bool
chains_empty (const std::vector<Chain> &chains) noexcept
{
  for (const auto &chain : chains)
    if (!chain.items.empty ())
      return false;
  return true;
}

TvxElement *
build (const char *text, TvxParseContext *context, TvxParseFlags flags, bool as_bin, bool ghost_pads,
       GError **error) noexcept
{
  std::vector<Chain> chains;
  Parser parser (text, error);
  if (!parser.parse (chains))
    return nullptr;
  if (chains_empty (chains)) {
    g_set_error (error, TVX_PARSE_ERROR, TVX_PARSE_ERROR_EMPTY, "empty pipeline not allowed");
    return nullptr;
  }
  // Decides the top container only: a plain bin for the bin functions and for PLACE_IN_BIN,
  // otherwise a pipeline.
  bool in_bin = as_bin || (flags & TVX_PARSE_FLAG_PLACE_IN_BIN);
  Builder builder (context, error);
  /* A lone element is made before its container: a pipeline (playbin) is
   * the pipeline itself, and with NO_SINGLE_ELEMENT_BINS a bin description
   * of one element is that element. */
  tvx::RefPtr<TvxElement> lone;
  // References and "( ... )" items do not count as lone, nor do two unlinked elements, which form
  // two chains.
  if (chains.size () == 1 && chains[0].items.size () == 1 && chains[0].items[0].kind == Item::ELEMENT) {
    lone = builder.make (chains[0].items[0]);
    if (!lone)
      return nullptr;
    if ((!in_bin && TVX_IS_PIPELINE (lone.get ())) || (as_bin && (flags & TVX_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS))) {
      TvxElement *result = lone.release ();
      // release() gives up our reference without dropping it, and marking it floating lets the
      // caller's first sink take it over. No wrapper exists on this path, so nothing is ghosted.
      g_object_force_floating (G_OBJECT (result));
      return result;
    }
  }
  TvxElement *top = in_bin ? tvx_bin_new (nullptr) : tvx_pipeline_new (nullptr);
  auto owned = tvx::sink_ref (top);
  mark_described (top);
  // The lone element already exists with its properties set. It is added as it is, since
  // create_all() would make a second one.
  if (lone) {
    if (!builder.add (chains[0].items[0], std::move (lone), TVX_BIN (top)))
      return nullptr;
  } else if (!builder.create_all (chains, TVX_BIN (top))) {
    return nullptr;
  }
  if (!builder.link_all (chains, TVX_BIN (top)))
    return nullptr;
  // Done after linking, so that only pads still free are exposed: at most one source and one sink
  // pad, even if more are left over.
  if (ghost_pads) {
    ghost_unlinked_pad (TVX_BIN (top), TVX_PAD_SRC);
    ghost_unlinked_pad (TVX_BIN (top), TVX_PAD_SINK);
  }
  /* hand a floating reference back, as a constructor does */
  TvxElement *result = owned.release ();
  g_object_force_floating (G_OBJECT (result));
  return result;
}

/* One word of a command line as description text: a property value with
 * characters the grammar reads is quoted. */
void
append_word (std::string &out, const char *word)
{
  // Only words of the form key=value can be quoted. The word "location=my file" becomes
  // location="my file", while "!" or "video/x-raw,width=320" is copied unchanged, the latter
  // because '/' and ',' cannot occur in a key.
  const char *eq = strchr (word, '=');
  bool plain = true;
  if (eq && eq != word) {
    for (const char *p = word; p < eq; p++)
      plain = plain && is_word_char (*p);
  } else {
    plain = false;
  }
  const char *value = eq ? eq + 1 : nullptr;
  bool needs_quotes = false;
  // A value that starts with a quote is taken as already quoted. For others, white space, "!" or a
  // parenthesis would cut the value short or be read as grammar once the words are joined.
  if (plain && value && value[0] != '"' && value[0] != '\'')
    for (const char *p = value; *p; p++)
      needs_quotes = needs_quotes || is_space (*p) || *p == '!' || *p == '(' || *p == ')';
  if (!needs_quotes) {
    out += word;
    return;
  }
  out.append (word, eq + 1 - word);
  out += '"';
  for (const char *p = value; *p; p++) {
    // Matches read_value(), which drops one backslash inside double quotes, so the parsed value is
    // the original word again.
    if (*p == '"' || *p == '\\')
      out += '\\';
    out += *p;
  }
  out += '"';
}

} // namespace

extern "C" {

GQuark
tvx_parse_error_quark (void) noexcept
{
  return g_quark_from_static_string ("tvx-parse-error-quark");
}

GType
tvx_parse_error_get_type (void)
{
  static gsize type = 0;
  // Registers the type once, even with several threads calling; type stays 0 until
  // g_once_init_leave() publishes the result.
  if (g_once_init_enter (&type)) {
    // Must be static: GObject keeps a pointer to this table for the life of the type. The zero
    // entry marks its end.
    static const GEnumValue values[] = {
      { TVX_PARSE_ERROR_SYNTAX, "TVX_PARSE_ERROR_SYNTAX", "syntax" },
      { TVX_PARSE_ERROR_NO_SUCH_ELEMENT, "TVX_PARSE_ERROR_NO_SUCH_ELEMENT", "no-such-element" },
      { TVX_PARSE_ERROR_NO_SUCH_PROPERTY, "TVX_PARSE_ERROR_NO_SUCH_PROPERTY", "no-such-property" },
      { TVX_PARSE_ERROR_LINK, "TVX_PARSE_ERROR_LINK", "link" },
      { TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY, "TVX_PARSE_ERROR_COULD_NOT_SET_PROPERTY",
        "could-not-set-property" },
      { TVX_PARSE_ERROR_EMPTY_BIN, "TVX_PARSE_ERROR_EMPTY_BIN", "empty-bin" },
      { TVX_PARSE_ERROR_EMPTY, "TVX_PARSE_ERROR_EMPTY", "empty" },
      { TVX_PARSE_ERROR_DELAYED_LINK, "TVX_PARSE_ERROR_DELAYED_LINK", "delayed-link" },
      { 0, nullptr, nullptr },
    };
    g_once_init_leave (&type, g_enum_register_static ("TvxParseError", values));
  }
  return type;
}

GType
tvx_parse_flags_get_type (void)
{
  static gsize type = 0;
  if (g_once_init_enter (&type)) {
    // Static for the same reason as the enum table, with a zero entry at the end.
    static const GFlagsValue values[] = {
      { TVX_PARSE_FLAG_NONE, "TVX_PARSE_FLAG_NONE", "none" },
      { TVX_PARSE_FLAG_FATAL_ERRORS, "TVX_PARSE_FLAG_FATAL_ERRORS", "fatal-errors" },
      { TVX_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS, "TVX_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS",
        "no-single-element-bins" },
      { TVX_PARSE_FLAG_PLACE_IN_BIN, "TVX_PARSE_FLAG_PLACE_IN_BIN", "place-in-bin" },
      { 0, nullptr, nullptr },
    };
    g_once_init_leave (&type, g_flags_register_static ("TvxParseFlags", values));
  }
  return type;
}

G_DEFINE_BOXED_TYPE (TvxParseContext, tvx_parse_context, tvx_parse_context_copy, tvx_parse_context_free)

TvxParseContext *
tvx_parse_context_new (void) noexcept
{
  return new TvxParseContext ();
}

/**
 * tvx_parse_context_copy:
 * Returns: (transfer full) (nullable): a copy, NULL for NULL
 */
TvxParseContext *
tvx_parse_context_copy (const TvxParseContext *context) noexcept
{
  // The list of names is copied with the context, so either one can be freed or added to without
  // touching the other.
  return context ? new TvxParseContext (*context) : nullptr;
}

void
tvx_parse_context_free (TvxParseContext *context) noexcept
{
  delete context;
}

/**
 * tvx_parse_context_get_missing_elements:
 * Returns: (transfer full) (nullable): the missing factory names and URIs,
 * NULL-terminated, or NULL when nothing was missing
 */
gchar **
tvx_parse_context_get_missing_elements (TvxParseContext *context) noexcept
{
  g_return_val_if_fail (context != nullptr, nullptr);
  if (context->missing.empty ())
    return nullptr;
  // One zeroed slot more than there are names gives the terminating NULL. Array and strings are
  // newly allocated, and g_strfreev() releases both.
  auto **out = g_new0 (gchar *, context->missing.size () + 1);
  for (size_t i = 0; i < context->missing.size (); i++)
    out[i] = g_strdup (context->missing[i].c_str ());
  return out;
}

/**
 * tvx_parse_launch_full:
 * @context: (nullable)
 * Returns: (transfer floating) (nullable): a new pipeline (a bin with
 * TVX_PARSE_FLAG_PLACE_IN_BIN) named by its default naming, or NULL with
 * `error` set
 */
TvxElement *
tvx_parse_launch_full (const gchar *pipeline_description, TvxParseContext *context, TvxParseFlags flags,
                       GError **error) noexcept
{
  g_return_val_if_fail (pipeline_description != nullptr, nullptr);
  // A GError that is already set is refused, as GLib's convention requires; Builder::error() would
  // otherwise take it for its own first error.
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  TVX_CAT_INFO (category (), "parsing \"%s\"", pipeline_description);
  // The two false arguments mean that the result is not forced to be a bin and that free pads are
  // not ghosted.
  return build (pipeline_description, context, flags, false, false, error);
}

/**
 * tvx_parse_launch:
 * Returns: (transfer floating) (nullable)
 */
TvxElement *
tvx_parse_launch (const gchar *pipeline_description, GError **error) noexcept
{
  return tvx_parse_launch_full (pipeline_description, nullptr, TVX_PARSE_FLAG_NONE, error);
}

/**
 * tvx_parse_launchv_full:
 * @argv: (array zero-terminated=1)
 * @context: (nullable)
 * Returns: (transfer floating) (nullable)
 */
TvxElement *
tvx_parse_launchv_full (const gchar **argv, TvxParseContext *context, TvxParseFlags flags,
                        GError **error) noexcept
{
  g_return_val_if_fail (argv != nullptr, nullptr);
  std::string text;
  // The words are joined with single spaces and parsed as one text, so offsets in syntax errors
  // refer to the joined string. An argv without words gives an empty text and the "empty pipeline"
  // error.
  for (const gchar **a = argv; *a; a++) {
    if (!text.empty ())
      text += ' ';
    append_word (text, *a);
  }
  return tvx_parse_launch_full (text.c_str (), context, flags, error);
}

/**
 * tvx_parse_launchv:
 * @argv: (array zero-terminated=1)
 * Returns: (transfer floating) (nullable)
 */
TvxElement *
tvx_parse_launchv (const gchar **argv, GError **error) noexcept
{
  return tvx_parse_launchv_full (argv, nullptr, TVX_PARSE_FLAG_NONE, error);
}

/**
 * tvx_parse_bin_from_description_full:
 * Returns: (transfer floating) (nullable): a new bin holding the elements
 */
TvxElement *
tvx_parse_bin_from_description_full (const gchar *bin_description, gboolean ghost_unlinked_pads,
                                     TvxParseContext *context, TvxParseFlags flags, GError **error) noexcept
{
  g_return_val_if_fail (bin_description != nullptr, nullptr);
  g_return_val_if_fail (error == nullptr || *error == nullptr, nullptr);
  // With as_bin set, the top is a bin whatever PLACE_IN_BIN says, and NO_SINGLE_ELEMENT_BINS can
  // make the result the lone element itself.
  return build (bin_description, context, flags, true, ghost_unlinked_pads, error);
}

/**
 * tvx_parse_bin_from_description:
 * Returns: (transfer floating) (nullable)
 */
TvxElement *
tvx_parse_bin_from_description (const gchar *bin_description, gboolean ghost_unlinked_pads,
                                GError **error) noexcept
{
  return tvx_parse_bin_from_description_full (bin_description, ghost_unlinked_pads, nullptr,
                                              TVX_PARSE_FLAG_NONE, error);
}

} // extern "C"
