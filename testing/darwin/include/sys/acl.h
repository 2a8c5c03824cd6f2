// The part of Darwin's <sys/acl.h> the root-only checks and the privilege
// set-up's look at what a folder passes on use: reading a file's extended
// ACL entry by entry (the acl(3), acl_get_file(3),
// acl_get_entry(3), acl_get_permset(3), acl_get_perm_np(3),
// acl_get_flagset_np(3) and acl_get_tag_type(3) man pages). Written from
// Apple's public documentation; only names and types matter here, never the
// values or the layout.
#pragma once

#include <sys/types.h>

typedef struct _acl* acl_t;
typedef struct _acl_entry* acl_entry_t;
typedef struct _acl_permset* acl_permset_t;
typedef struct _acl_flagset* acl_flagset_t;

typedef enum { ACL_TYPE_EXTENDED = 0x00000100 } acl_type_t;

typedef enum {
  ACL_UNDEFINED_TAG = 0,
  ACL_EXTENDED_ALLOW = 1,
  ACL_EXTENDED_DENY = 2
} acl_tag_t;

typedef enum {
  ACL_READ_DATA = (1 << 1),
  ACL_LIST_DIRECTORY = (1 << 1),
  ACL_WRITE_DATA = (1 << 2),
  ACL_ADD_FILE = (1 << 2),
  ACL_EXECUTE = (1 << 3),
  ACL_SEARCH = (1 << 3),
  ACL_DELETE = (1 << 4),
  ACL_APPEND_DATA = (1 << 5),
  ACL_ADD_SUBDIRECTORY = (1 << 5),
  ACL_DELETE_CHILD = (1 << 6),
  ACL_READ_ATTRIBUTES = (1 << 7),
  ACL_WRITE_ATTRIBUTES = (1 << 8),
  ACL_READ_EXTATTRIBUTES = (1 << 9),
  ACL_WRITE_EXTATTRIBUTES = (1 << 10),
  ACL_READ_SECURITY = (1 << 11),
  ACL_WRITE_SECURITY = (1 << 12),
  ACL_CHANGE_OWNER = (1 << 13)
} acl_perm_t;

typedef enum {
  ACL_FLAG_DEFER_INHERIT = (1 << 0),
  ACL_ENTRY_INHERITED = (1 << 4),
  ACL_ENTRY_FILE_INHERIT = (1 << 5),
  ACL_ENTRY_DIRECTORY_INHERIT = (1 << 6),
  ACL_ENTRY_LIMIT_INHERIT = (1 << 7),
  ACL_ENTRY_ONLY_INHERIT = (1 << 8)
} acl_flag_t;

// acl_get_entry: the first entry, then each next one.
#define ACL_FIRST_ENTRY 0
#define ACL_NEXT_ENTRY (-1)

extern "C" {
acl_t acl_get_link_np(const char* path_p, acl_type_t type);
int acl_get_entry(acl_t acl, int entry_id, acl_entry_t* entry_p);
int acl_get_tag_type(acl_entry_t entry_d, acl_tag_t* tag_type_p);
int acl_get_permset(acl_entry_t entry_d, acl_permset_t* permset_p);
int acl_get_perm_np(acl_permset_t permset_d, acl_perm_t perm);
int acl_get_flagset_np(void* obj_p, acl_flagset_t* flagset_p);
int acl_get_flag_np(acl_flagset_t flagset_d, acl_flag_t flag);
int acl_free(void* obj_p);
}
