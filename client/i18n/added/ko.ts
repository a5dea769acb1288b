import type { AddedKey } from './en';

export const ko: Readonly<Record<AddedKey, string>> = {
	'sound.systemSound': '시스템 소리',
	'settings.languageKoreanDescription': 'Zorvi을 한국어로 표시합니다.',
	'channels.channelNotFound': '서비스에 이 코드의 채널이 없습니다. 붙여 넣은 링크나 코드를 확인하세요.',
	'settings.updatedByInstaller':
		'이 Zorvi는 설치한 방법으로 업데이트됩니다. 패키지 관리자를 쓰거나 새 빌드를 설치하세요. 사용자 로컬 설치만 스스로 업데이트합니다.',
	'shell.keepsRunningTitle': 'Zorvi은 계속 실행됩니다',
	'shell.keepsRunningText':
		'Zorvi은 백그라운드에서 계속 실행되며 알림을 전달합니다. 이 창을 다시 열려면 응용 프로그램 목록에서 Zorvi을 다시 실행하세요. 종료하려면 그 항목의 메뉴에서 종료를 선택하세요.',
	'shell.keepsRunningOk': '확인'
};
