/*
 * Hands the caller's notice pointer straight on and returns the resulting int unchanged.
 */
#include <zandrel/zandrel.h>

#include "notices/notice_writing.h"

int AddNewNotice(stNotice* notice) { return zandrel::addNewNotice(notice); }
