/* TvxValidateReporter: the interface of everything that files reports. This
 * file holds its type, its name and its details level; filing reports builds
 * on it. */
#include "tvx-validate-report-private.hh"

#include <mutex>

namespace {

const char reporter_private_key[] = "tvx-validate-reporter-private";

/* Attached to each reporter as object data, created on first use. */
struct ReporterPrivate {
  tvx::CharPtr name;
};

/* Two threads may touch a reporter for the first time at once. */
std::mutex private_create_lock;

void
reporter_private_free (gpointer data) noexcept
{
  delete static_cast<ReporterPrivate *> (data);
}

ReporterPrivate *
private_of (TvxValidateReporter *reporter) noexcept
{
  std::scoped_lock guard (private_create_lock);
  auto *priv = static_cast<ReporterPrivate *> (g_object_get_data (G_OBJECT (reporter), reporter_private_key));
  if (!priv) {
    priv = new ReporterPrivate ();
    g_object_set_data_full (G_OBJECT (reporter), reporter_private_key, priv, reporter_private_free);
  }
  return priv;
}

} // namespace

extern "C" {

G_DEFINE_INTERFACE (TvxValidateReporter, tvx_validate_reporter, G_TYPE_OBJECT)

static void
tvx_validate_reporter_default_init (TvxValidateReporterInterface *)
{
}

/**
 * tvx_validate_reporter_set_name:
 * @name: (transfer full) (nullable): replaces the previous name
 */
void
tvx_validate_reporter_set_name (TvxValidateReporter *reporter, gchar *name) noexcept
{
  if (!TVX_IS_VALIDATE_REPORTER (reporter)) {
    g_free (name);
    g_return_if_fail (TVX_IS_VALIDATE_REPORTER (reporter));
  }
  private_of (reporter)->name.reset (name);
}

/* Returns: (transfer none) (nullable) */
const gchar *
tvx_validate_reporter_get_name (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), nullptr);
  return private_of (reporter)->name.get ();
}

TvxValidateReportingDetails
tvx_validate_reporter_get_reporting_level (TvxValidateReporter *reporter) noexcept
{
  g_return_val_if_fail (TVX_IS_VALIDATE_REPORTER (reporter), TVX_VALIDATE_SHOW_UNKNOWN);
  auto *iface = TVX_VALIDATE_REPORTER_GET_IFACE (reporter);
  return iface->get_reporting_level ? iface->get_reporting_level (reporter) : TVX_VALIDATE_SHOW_UNKNOWN;
}

} // extern "C"
