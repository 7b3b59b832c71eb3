// Expressions evaluated straight from the token table at pc.
#pragma once

#include <string>

#include "script/token.h"

std::string eval_expression();
bool accept_token(TokenKind kind);
