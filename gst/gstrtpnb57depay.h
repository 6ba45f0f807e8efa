// SPDX-License-Identifier: Apache-2.0
/* rtpnb57depay: nb57 frames out of RTP packets (doc/rtp.md). */
#ifndef GST_RTP_NB57_DEPAY_H
#define GST_RTP_NB57_DEPAY_H

#include <gst/gst.h>
#include <gst/rtp/gstrtpbasedepayload.h>

G_BEGIN_DECLS

#define GST_TYPE_RTP_NB57_DEPAY (gst_rtp_nb57_depay_get_type())
G_DECLARE_FINAL_TYPE(GstRtpNb57Depay, gst_rtp_nb57_depay, GST, RTP_NB57_DEPAY, GstRTPBaseDepayload)

struct _GstRtpNb57Depay {
  GstRTPBaseDepayload parent;
  guint64 invalid; /* packets dropped for an empty or odd-length payload */
};

G_END_DECLS

#endif
