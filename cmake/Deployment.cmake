# Values of the deployment. Each can be overridden at configure time and,
# at run time, by the key of the same name in the "deployment" group of the
# settings store (see app/Secrets.h). None of them is ever logged.
set(OSTREL_UA_PASS_PHRASE "OstrelUA2025" CACHE STRING "12-character pass phrase of the request identity text")
set(OSTREL_FILE_KEY_TEXT "7a41e09c5b3d28f6e17c4a90d25b8e3f61c07d94a2e85b1f3c69d0a47e2b85c1" CACHE STRING "File cipher key text (64 hex characters)")
set(OSTREL_FILE_IV_TEXT "5d94a0c7e21b86f3409de7a15c382b6f" CACHE STRING "File cipher initialisation-vector text (32 hex characters)")
set(OSTREL_FAVORIS_KEY "0x2c6e94b1d0735fa9" CACHE STRING "Text cipher key of the favourites")
set(OSTREL_EXTERNAL_KEY "0x5d17a3f06b9e2c48" CACHE STRING "Text cipher key of the external files")
set(OSTREL_REGISTER_KEY "0x83e5c1a7094fd26b" CACHE STRING "Text cipher key of the download register's addresses")
set(OSTREL_APICHECK_KEY "3f9a1c5e7b2d4f6a8c0e1b3d5f7a9c2e" CACHE STRING "32-hex-character key of the server check")
set(OSTREL_CLIENT_KEY "85d2df8d69eb7232cbb6289ad8811a347568135ce9db86973e7cd12ba9a8c72d" CACHE STRING "Client key the servers' application lists recognise (64 hex characters)")
set(OSTREL_APPS_URL "https://apps.brivane.invalid/zeapps/" CACHE STRING "Base address of the maker's application service")
set(OSTREL_CRASH_REPORT_URL "https://crash.brivane.invalid/traitement" CACHE STRING "The maker's crash-report endpoint (https only)")
set(OSTREL_ZENFO_LEGACY_TABLE "" CACHE STRING "Substitution row of the older camera-information files: the 62 letters and digits in their scrambled order (empty: such files are not read)")
set(OSTREL_MAKER_CA_PEM "" CACHE FILEPATH "PEM file of the maker's certificate authority (empty: maker-issued certificates get no special trust)")
