/*
 * Lends the contact list by const reference, so the check makes no copy here.
 */
#include <zandrel/zandrel.h>

#include "notices/state_checks.h"

int CheckContactIn(const std::list<stContact>& contacts) { return zandrel::checkContactIn(contacts); }
