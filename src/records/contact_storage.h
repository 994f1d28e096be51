// Contact rows (table 2) and accessory rows (table 3), addressed by notice id, owner id and
// role (contacts) or kind (accessories). Every other part reads and writes them through these.
#pragma once

#include <zandrel/records.h>

#include <cstdint>
#include <list>

namespace zandrel {

class WritePlan;

// Roles of the contact table.
enum ContactRole : uint32_t { kSummaryRole = 6, kTaskRole7 = 7, kTaskRole8 = 8, kNoticeRole5 = 5 };
// Kinds of the accessory table.
enum AccessoryKind : uint32_t { kNoticeAccessory = 0, kSummaryAccessory = 1, kTaskAccessory = 2 };

// 1 success, 0 failure (logged). The writers stop at the first failing add; rows added before
// it stay (the caller's transaction decides their fate). The readers append to out.
int AddContactEx(const std::list<stContact>& contacts, const uint32_t& noticeId, const uint32_t& ownerId,
                 const uint32_t& role);
int DeleteContactEx(uint32_t noticeId, uint32_t ownerId, uint32_t role);
int GetContact(std::list<stContact>& out, uint32_t noticeId, uint32_t ownerId, uint32_t role);
int AddAccessoryEx(const std::list<stAccessory>& accessories, const uint32_t& noticeId, const uint32_t& ownerId,
                   const uint32_t& kind);
int DeleteAccessoryEx(uint32_t noticeId, uint32_t ownerId, uint32_t kind);
int GetAccessory(std::list<stAccessory>& out, uint32_t noticeId, uint32_t ownerId, uint32_t kind);

// The adds and erases above as steps of a writer's plan, each failing with the message the
// call logs. ownerFrom >= 0: the owner's id (and the notice's, with noticeToo) is the one the
// add of that step hands out.
void planContacts(WritePlan& plan, const std::list<stContact>& contacts, const uint32_t& noticeId,
                  const uint32_t& ownerId, const uint32_t& role, int ownerFrom = -1, bool noticeToo = true);
void planAccessories(WritePlan& plan, const std::list<stAccessory>& accessories, const uint32_t& noticeId,
                     const uint32_t& ownerId, const uint32_t& kind, int ownerFrom = -1, bool noticeToo = true);
void planContactErase(WritePlan& plan, uint32_t noticeId, uint32_t ownerId, uint32_t role);
void planAccessoryErase(WritePlan& plan, uint32_t noticeId, uint32_t ownerId, uint32_t kind);

}  // namespace zandrel
