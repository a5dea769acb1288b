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
	'shell.keepsRunningOk': '확인',
	'services.title': '서비스',
	'services.subtitle': '채널을 보내 주는 알림 서비스입니다.',
	'services.default': '기본 서비스',
	'services.defaultHint': '채널 코드, 짧은 코드와 이 서비스의 링크는 여기에서 추가됩니다.',
	'services.address': '서비스 주소',
	'services.change': '변경',
	'services.check': '확인 후 저장',
	'services.cancel': '취소',
	'services.checking': '확인하는 중…',
	'services.errorAddress': '서비스 주소가 아닙니다. notify.example.org 같은 주소를 입력하세요.',
	'services.errorUnreachable': '이 주소에서 응답이 없습니다. 주소와 네트워크를 확인하세요.',
	'services.errorCertificate':
		'이 서비스의 인증서는 이 시스템이 신뢰하는 인증서가 아니어서 연결하지 않았습니다. 관리자에게 문의하거나 인증 기관을 시스템에 추가하세요.',
	'services.errorNotService': '이 주소에서 응답은 있지만 Zorvi 서비스가 아닙니다.',
	'services.saved': '이제 기본 서비스는 {host}입니다.',
	'services.oneChannel': '채널 1개',
	'services.channels': '채널 {count}개',
	'services.connected': '연결됨',
	'services.connecting': '연결하는 중',
	'services.reconnectingNoAnswer': '다시 연결하는 중: 서비스가 응답하지 않습니다',
	'services.reconnectingWhy': '다시 연결하는 중: {reason}',
	'services.notConnected': '연결 안 됨',
	'services.remove': '삭제',
	'services.removeConfirmOne': '{host}와 그 채널을 삭제할까요?',
	'services.removeConfirm': '{host}와 그 채널 {count}개를 삭제할까요?',
	'services.removeAction': '채널과 함께 삭제',
	'services.removed': '{host}를 삭제했습니다.',
	'services.unencrypted': '암호화 안 됨',
	'services.unencryptedHint': '이 서비스는 일반 http로 연결됩니다. 전달되는 내용을 도중에 읽을 수 있습니다.',
	'services.importConfirm': '이 파일은 {hosts}의 채널을 구독합니다. 가져오면 Zorvi가 이 서비스에 연결됩니다.',
	'services.importAction': '가져오고 연결',
	'services.fromHost': '{host}에서',
	'settings.notificationCenterSection': '데스크톱 알림 센터',
	'settings.notificationCenter': '데스크톱 알림 센터에 알림 표시',
	'settings.notificationCenterDescription':
		'알림이 Zorvi 팝업 대신 데스크톱의 알림 목록에 표시되며, 데스크톱의 방해 금지와 앱별 설정이 적용됩니다.',
	'settings.notificationCenterUnavailable':
		'이 데스크톱에는 실행 중인 알림 센터가 없어 Zorvi가 자체 팝업으로 알림을 표시합니다.',
	'settings.notificationCenterFailed': '알림을 표시할 곳을 바꾸지 못했습니다.',
	'center.actionAcknowledge': '확인 처리'
};
