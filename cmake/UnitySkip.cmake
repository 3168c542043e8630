# Files that compile alone, outside their target's unity batch (source
# paths from the top folder). Most define file-local names that a
# neighbour defines too (a kModule of its own, helpers or fixtures of the
# same name). rtsp_listener.cpp sets FD_SETSIZE before winsock2.h. The
# DirectShow base library keeps one object per file, and its test library
# keeps the command runners apart from the test filters: a program that
# runs a command must not link a filter, whose Register needs the DLL
# entry's templates, which only the filter DLLs and their tests define.
set(SUITE_UNITY_SKIP
  Flumera/src/rtsp_listener.cpp
  audioencfilter/codecs/tests/aac_codec_test.cpp
  audioencfilter/codecs/tests/pcm_signal.cpp
  authoring/app/portable/tests/locale_test.cpp
  authoring/app/src/app_dialogs.cpp
  authoring/app/src/summary_panel.cpp
  authoring/app/src/summary_view.cpp
  authoring/app/src/summary_view_face.cpp
  authoring/app/tests/hand_road_test.cpp
  authoring/app/tests/requests_test.cpp
  authoring/control/portable/src/contract.cpp
  authoring/control/portable/src/output_page.cpp
  authoring/control/portable/src/pages.cpp
  authoring/control/portable/tests/output_page_test.cpp
  authoring/control/portable/tests/pages_test.cpp
  authoring/control/portable/tests/rate_pages_test.cpp
  authoring/control/portable/tests/settings_test.cpp
  authoring/control/src/clipinfo.cpp
  authoring/control/src/page_codec.cpp
  authoring/control/src/page_output.cpp
  authoring/control/src/page_setting.cpp
  authoring/control/src/run.cpp
  authoring/control/src/sessions.cpp
  authoring/control/src/stats.cpp
  authoring/control/tests/registration_test.cpp
  authoring/control/tests/variantcol_test.cpp
  mediaengine/src/filesource.cpp
  mediaengine/src/livesource.cpp
  mediaengine/tests/customsource_test.cpp
  mediaengine/tests/graph_test.cpp
  mp4AEnc/mp4AACCore/src/aaccore.cpp
  mp4AEnc/mp4AACCore/src/chanmap.cpp
  mp4AEnc/mp4AACCore/src/inner_stages.cpp
  mp4AEnc/mp4AACCore/src/psych/ad_param.cpp
  mp4AEnc/mp4AACCore/src/psych/calcwindow.cpp
  mp4AEnc/mp4AACCore/src/psych/cb_param.cpp
  mp4AEnc/mp4AACCore/src/psych/chaosmes.cpp
  mp4AEnc/mp4AACCore/src/psych/fifo_buf.cpp
  mp4AEnc/mp4AACCore/src/psych/filterbank.cpp
  mp4AEnc/mp4AACCore/src/psych/psy_conf.cpp
  mp4AEnc/mp4AACCore/src/psych/psymain.cpp
  mp4AEnc/mp4AACCore/src/psych/psyparam.cpp
  mp4AEnc/mp4AACCore/src/psych/sw_cont.cpp
  mp4AEnc/mp4AACCore/src/psych/thr_chan.cpp
  mp4AEnc/mp4AACCore/src/psych/tns.cpp
  mp4AEnc/mp4AACCore/src/psych/window.cpp
  mp4AEnc/mp4AACCore/src/psych/ws_adapt.cpp
  mp4AEnc/mp4AACCore/src/quant/loops.cpp
  mp4AEnc/mp4AACCore/src/quant/scf_est.cpp
  mp4AEnc/mp4AACCore/src/tools/diffctrl.cpp
  mp4AEnc/mp4AACCore/src/tools/intensity.cpp
  mp4AEnc/mp4AACCore/src/tools/isparam.cpp
  mp4AEnc/mp4AACCore/src/tools/ldns_cut.cpp
  mp4AEnc/mp4AACCore/src/tools/lt_pred.cpp
  mp4AEnc/mp4AACCore/src/tools/ltp_stage.cpp
  mp4AEnc/mp4AACCore/src/tools/ms_stereo.cpp
  mp4AEnc/mp4AACCore/src/tools/pns.cpp
  mp4AEnc/mp4AACCore/src/tools/pnsparam.cpp
  mp4AEnc/mp4AACCore/src/tools/prediction.cpp
  mp4AEnc/mp4AACCore/src/tools/stereo_prepro.cpp
  mp4AEnc/mp4AACCore/src/tools/superstarv.cpp
  mp4AEnc/mp4AACCore/src/tools/tool_stages.cpp
  mp4AEnc/mp4AACCore/src/tools/toolmain.cpp
  mp4AEnc/mp4AACScalable/src/amr_dummy.cpp
  mp4AEnc/mp4AACScalable/src/scalable.cpp
  mp4AEnc/mp4AACScalable/src/state_table.cpp
  mp4AEnc/mp4AACScalable/src/tfdec_file.cpp
  mp4AEnc/mp4All/bitbuf.cpp
  mp4AEnc/mp4All/mp4aenc_api.cpp
  mp4AEnc/mp4All/param.cpp
  mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/adif.cpp
  mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/adts.cpp
  mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/bitstream.cpp
  mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/latm.cpp
  mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/mp4file.cpp
  mp4AEnc/mp4BitstreamWriter/mp4bitstreamwriter/src/prconfig.cpp
  mp4AEnc/mp4Filter/src/layerfilt/fftbuffer.cpp
  mp4AEnc/mp4Filter/src/layerfilt/outbuffer.cpp
  mp4AEnc/mp4Filter/src/tfdec/tf_int_dec.cpp
  mp4AEnc/mp4bitmux/src/bit_enc.cpp
  mp4AEnc/mp4bitmux/src/bitres.cpp
  mp4AEnc/mp4bitmux/src/framing.cpp
  mp4AEnc/mp4bitmux/src/hyper.cpp
  mp4AEnc/mp4bitmux/src/ics_write.cpp
  mp4AEnc/tests/intensity_test.cpp
  mp4AEnc/tests/ltp_test.cpp
  mp4AEnc/tests/psymain_test.cpp
  mp4AEnc/tests/silent_stages.cpp
  mp4AEnc/tests/thr_chan_test.cpp
  mp4AEnc/tests/writers_test.cpp
  platform/dshow/src/allocator.cpp
  platform/dshow/src/dllentry.cpp
  platform/dshow/src/filter.cpp
  platform/dshow/src/helpers.cpp
  platform/dshow/src/log.cpp
  platform/dshow/src/pin.cpp
  platform/dshow/src/transform.cpp
  platform/dshow/src/unknown.cpp
  platform/dshow/testing/command.cpp
  platform/dshow/testing/help_view.cpp
  platform/dshow/testing/peers.cpp
  player/engine/source/download_source.cpp
  player/engine/source/stream_source.cpp
  player/engine/source/tests/stream_source_test.cpp
  player/shell/portable/src/skin_file.cpp
  player/shell/src/skin_window.cpp
  player/shell/src/ui_controller.cpp
  player/shell/tests/main_window_test.cpp
  player/shell/tests/settings_test.cpp
  player/streaming/tests/http_download_test.cpp
  player/streaming/tests/rtp_session_test.cpp
  player/video/src/picture.cpp
  resamplelib/src/polyphase/downsamp.cpp
  resamplelib/src/polyphase/interp.cpp
  resamplelib/src/polyphase/polyfilt.cpp
  resamplelib/src/polyphase/polyphase.cpp
  resamplelib/src/polyphase/resample.cpp
  resamplelib/tests/peer_test.cpp
  resamplelib/tests/signal.cpp
)

# Targets whose batches take winsock2.h (through streamer.h) after a
# neighbour's windows.h: each batch of theirs includes it first.
set(SUITE_UNITY_WINSOCK_FIRST
  mediaengine
  mediaengine_tests
  mediaengine_authoring_tests
  mediaengine_source_tests
  mediaengine_live_tests
)

# Files that set a Windows header's option before including it, which the
# Windows folders' precompiled header would have read already.
set(SUITE_WINDOWS_PCH_SKIP
  Flumera/src/rtsp_listener.cpp
)
