/* Command-line arguments of the tools as the platform gives them: taken in
 * the user's locale, read as UTF-8 texts. */
#pragma once

#include <tvx/tvx-glue.hh>

#include <clocale>

namespace tvx {

/* Sets the program's locale from the environment (the tools take their
 * arguments in the user's character set); numbers keep the decimal point. */
inline void
tool_set_locale () noexcept
{
  setlocale (LC_ALL, "");
  setlocale (LC_NUMERIC, "C");
}

/* Makes the words a tool took as they came (the option parser's
 * G_OPTION_ARG_FILENAME_ARRAY: bytes, not converted from the locale, which
 * fails on UTF-8 file names in the C locale) UTF-8 texts: each stays as it
 * is when it is UTF-8 already, whatever the locale says, else it is
 * converted from the locale's character set. FALSE, with an error naming the
 * word, for one that is neither. */
inline bool
tool_words_to_utf8 (gchar **words, GError **error) noexcept
{
  for (int i = 0; words && words[i]; i++) {
    if (g_utf8_validate (words[i], -1, nullptr))
      continue;
    gchar *text = g_locale_to_utf8 (words[i], -1, nullptr, nullptr, nullptr);
    if (!text) {
      tvx::CharPtr shown (g_strescape (words[i], nullptr));
      g_set_error (error, G_CONVERT_ERROR, G_CONVERT_ERROR_ILLEGAL_SEQUENCE,
                   "argument %d (\"%s\") is neither UTF-8 nor text in the locale's character set", i + 1,
                   shown.get ());
      return false;
    }
    g_free (words[i]);
    words[i] = text;
  }
  return true;
}

} // namespace tvx
