/* The mock decryptor: a test element that negotiates like a decryptor of
 * common-encryption streams and passes every buffer through unchanged. Not
 * exported: the runner registers it as "mockdecryptor". */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

GType tvx_mockdecryptor_get_type (void);

G_END_DECLS
