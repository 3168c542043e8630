/*
 * Translates one server message type and its extra value into the streamer's graph events, writes
 * them into out and returns how many there are. KRM_CLIENT_PLAYING can give two, each other mapped
 * type gives one, and unmapped types give none, so out must hold two entries.
 */
#include "events.h"

#include "flumera/msg_data_list.h"
#include "streamer/streamer.h"

int EventsFor(int type, unsigned long extra, GraphEvent* out) {
  switch (type) {
    case KRM_CLIENT_PLAYING:
      out[0] = {EC_KR_CONNECTED, 0, 0, GraphEvent::kNone};
      // The server entered Play itself (a paused client resumed).
      if (extra == 1) {
        out[1] = {EC_KR_CUSTOM_3, 1, 0, GraphEvent::kNone};
        return 2;
      }
      return 1;
    case KRM_NO_CLIENTS: out[0] = {EC_KR_CONNECTION_PAUSED, 0, 0, GraphEvent::kNone}; return 1;
    case KRM_PAUSED_BY_CLIENT: out[0] = {EC_KR_CUSTOM_2, 0, 0, GraphEvent::kNone}; return 1;
    case KRM_ADMISSION: out[0] = {EC_KR_SECURITY_CHECK, 0, 0, GraphEvent::kRecord}; return 1;
    case KRM_CLIENT_NOTICE: out[0] = {EC_KR_CLIENT_STATUS, 0, 0, GraphEvent::kRecord}; return 1;
    case KRM_PORT_FAILURE: out[0] = {EC_KR_PORT_ERROR, 0, 0, GraphEvent::kPortText}; return 1;
    case KRM_ARCHIVE_SAMPLE_FAILED:
      out[0] = {EC_KR_ERROR, KR_ERROR_KIND_DISK, KR_E_ARCHIVE_SAMPLE, GraphEvent::kNone};
      return 1;
    case KRM_ARCHIVE_DONE:
      // A failed archive becomes an EC_KR_ERROR of the disk kind; any other outcome is
      // EC_KR_STOPPED, whose first parameter tells whether nothing was recorded.
      if (extra == KR_ARCHIVE_FAILED)
        out[0] = {EC_KR_ERROR, KR_ERROR_KIND_DISK, KR_E_ARCHIVE_FILE, GraphEvent::kNone};
      else
        out[0] = {EC_KR_STOPPED, extra == KR_ARCHIVE_NOTHING_RECORDED ? KR_STOPPED_NOTHING_RECORDED : 0, 0,
                  GraphEvent::kNone};
      return 1;
    default: return 0;
  }
}
