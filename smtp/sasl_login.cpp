// SASL LOGIN lines.
#include "smtp/sasl_login.h"

#include "smtp/sasl_common.h"

// An empty prefix leaves only the encoded credential and its line end.
std::string LoginCredentialLine(std::string_view credential) { return SaslBase64Line("", credential); }
