// SPDX-License-Identifier: Apache-2.0
/* rtpnb57pay: nb57 frames into RTP packets (doc/rtp.md). */
#ifndef GST_RTP_NB57_PAY_H
#define GST_RTP_NB57_PAY_H

#include <gst/base/gstadapter.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbasepayload.h>

G_BEGIN_DECLS

/* The most frames one packet carries (720 ms, 224 bytes of payload). */
#define NB57_RTP_MAX_FRAMES 32

#define GST_TYPE_RTP_NB57_PAY (gst_rtp_nb57_pay_get_type())
G_DECLARE_FINAL_TYPE(GstRtpNb57Pay, gst_rtp_nb57_pay, GST, RTP_NB57_PAY, GstRTPBasePayload)

struct _GstRtpNb57Pay {
  GstRTPBasePayload parent;
  GstAdapter* adapter;     /* whole frames waiting for their packet */
  GstClockTime firstPts;   /* time of the first waiting frame */
  GstClockTime nextPts;    /* time the next frame has when it follows on */
  gboolean marker;         /* the waiting frames start a talkspurt */
  gboolean started;        /* a packet has been sent since the last flush */
  guint framesProperty;    /* frames-per-packet property: 0 chooses from ptime */
  guint frames;            /* frames per packet in use */
};

G_END_DECLS

#endif
