# JUCE 7.0.5's VST3 client copies every block into scratch buffers sized for the block length the
# host announced in setupProcessing, without checking the length it then sends: a host that sends
# a longer block overruns the heap. The plug-in is built from a copy of the client whose process()
# hands such blocks on in slices no longer than the prepared length. When the client's text does
# not match (another JUCE), the stock client is kept and configuration says so.

get_target_property(_vostrel_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
set(_vostrel_vst3_entry "")
foreach(_source IN LISTS _vostrel_vst3_sources)
    if(_source MATCHES "juce_audio_plugin_client_VST3\\.cpp$")
        set(_vostrel_vst3_entry "${_source}")
    endif()
endforeach()
get_filename_component(_vostrel_client_dir "${_vostrel_vst3_entry}" DIRECTORY)
set(_vostrel_wrapper "${_vostrel_client_dir}/VST3/juce_VST3_Wrapper.cpp")

if(_vostrel_vst3_entry STREQUAL "" OR NOT EXISTS "${_vostrel_wrapper}")
    message(WARNING "VST3 block guard: JUCE's VST3 client not found; building the stock client")
    return()
endif()

file(READ "${_vostrel_wrapper}" _text)
set(_call [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processAudio<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processAudio<double> (data);]=])
set(_guarded_call [=[
            if      (processSetup.symbolicSampleSize == Vst::kSample32) processInSlices<float>  (data);
            else if (processSetup.symbolicSampleSize == Vst::kSample64) processInSlices<double> (data);]=])
set(_anchor "    tresult PLUGIN_API process (Vst::ProcessData& data) override\n")
set(_slicer [=[
    // Vostrel: the scratch buffers hold the prepared block length (the plug-in's block size) and
    // no more, so a longer block from the host goes through in slices of that length, over the
    // host's own buffers offset per slice. Nothing allocates; a layout too large for the fixed
    // pointer tables, or nothing prepared at all, gives silence.
    template <typename FloatType>
    void processInSlices (Vst::ProcessData& data)
    {
        const auto limit = (Steinberg::int32) getPluginInstance().getBlockSize();
        if (data.numSamples <= limit)
        {
            if (data.numSamples >= 0)
                processAudio<FloatType> (data);
            return;
        }

        constexpr Steinberg::int32 maxBuses = 16, maxPointers = 256;
        Vst::AudioBusBuffers inputs[maxBuses], outputs[maxBuses];
        FloatType* pointers[maxPointers];

        const auto silence = [&]
        {
            for (Steinberg::int32 b = 0; data.outputs != nullptr && b < data.numOutputs; ++b)
                if (auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[b]))
                    for (Steinberg::int32 c = 0; c < data.outputs[b].numChannels; ++c)
                        if (channels[c] != nullptr)
                            FloatVectorOperations::clear (channels[c], (size_t) data.numSamples);
        };

        if (limit <= 0 || data.numInputs > maxBuses || data.numOutputs > maxBuses)
        {
            silence();
            return;
        }

        for (Steinberg::int32 done = 0; done < data.numSamples; done += limit)
        {
            int used = 0;
            const auto offset = [&] (Vst::AudioBusBuffers* from, Vst::AudioBusBuffers* to, Steinberg::int32 count)
            {
                for (Steinberg::int32 b = 0; from != nullptr && b < count; ++b)
                {
                    to[b] = from[b];
                    auto** channels = getAudioBusPointer (detail::Tag<FloatType>{}, from[b]);
                    if (channels == nullptr || from[b].numChannels <= 0)
                        continue;
                    if (used + from[b].numChannels > maxPointers)
                        return false;
                    for (Steinberg::int32 c = 0; c < from[b].numChannels; ++c)
                        pointers[used + c] = channels[c] != nullptr ? channels[c] + done : nullptr;
                    if constexpr (std::is_same_v<FloatType, float>)
                        to[b].channelBuffers32 = pointers + used;
                    else
                        to[b].channelBuffers64 = pointers + used;
                    used += from[b].numChannels;
                }
                return true;
            };

            if (! offset (data.inputs, inputs, data.numInputs) || ! offset (data.outputs, outputs, data.numOutputs))
            {
                silence();
                return;
            }

            auto slice = data;
            slice.numSamples = jmin (limit, data.numSamples - done);
            slice.inputs = data.inputs != nullptr ? inputs : nullptr;
            slice.outputs = data.outputs != nullptr ? outputs : nullptr;
            processAudio<FloatType> (slice);
        }
    }

]=])

string(FIND "${_text}" "${_call}" _call_at)
string(FIND "${_text}" "${_anchor}" _anchor_at)
if(_call_at EQUAL -1 OR _anchor_at EQUAL -1)
    message(WARNING "VST3 block guard: JUCE's VST3 client differs from 7.0.5; building the stock client")
    return()
endif()

string(REPLACE "${_call}" "${_guarded_call}" _text "${_text}")
string(REPLACE "${_anchor}" "${_slicer}${_anchor}" _text "${_text}")
# The copy lives in the build tree: its own relative includes point back into the module.
string(REPLACE "#include \"../utility/" "#include \"${_vostrel_client_dir}/utility/" _text "${_text}")

set(_vostrel_guarded_dir "${CMAKE_BINARY_DIR}/vst3_block_guard")
# Written through a scratch file and copied only when different, so a re-configure rebuilds nothing.
file(WRITE "${_vostrel_guarded_dir}/next/juce_VST3_Wrapper.cpp" "${_text}")
file(WRITE "${_vostrel_guarded_dir}/next/juce_audio_plugin_client_VST3.cpp"
     "// JUCE's VST3 client with the block-length guard (cmake/Vst3BlockGuard.cmake).\n#include \"juce_VST3_Wrapper.cpp\"\n")
foreach(_file juce_VST3_Wrapper.cpp juce_audio_plugin_client_VST3.cpp)
    file(COPY_FILE "${_vostrel_guarded_dir}/next/${_file}" "${_vostrel_guarded_dir}/${_file}" ONLY_IF_DIFFERENT)
endforeach()

list(REMOVE_ITEM _vostrel_vst3_sources "${_vostrel_vst3_entry}")
list(APPEND _vostrel_vst3_sources "${_vostrel_guarded_dir}/juce_audio_plugin_client_VST3.cpp")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${_vostrel_vst3_sources})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vostrel_wrapper}")
