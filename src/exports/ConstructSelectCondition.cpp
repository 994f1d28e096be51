/*
 * Stores two search texts that later GetAllID calls use; a non-empty first outranks second.
 */
#include <zandrel/zandrel.h>

#include "fields/selection.h"

void ConstructSelectCondition(const std::u16string& first, const std::u16string& second) {
    zandrel::constructSelectCondition(first, second);
}
